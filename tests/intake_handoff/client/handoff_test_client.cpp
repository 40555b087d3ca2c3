// A stand-in for the action helper: connects to a handoff socket and speaks one frame.
//   handoff_test_client <socket> [--wait-fifo <path>] send <json>   prints the response or "EOF"
//   handoff_test_client <socket> [--wait-fifo <path>] silent        prints milliseconds until cut off
// With --wait-fifo it first blocks until the test opens the fifo for writing.
#include "intake_handoff/handoff_socket.h"
#include "intake_handoff/intake_handoff_wire.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

using namespace kestrova::handoff;

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    int next = 2;
    if (std::string(argv[next]) == "--wait-fifo" && argc > next + 2) {
        int fifo = ::open(argv[next + 1], O_RDONLY | O_CLOEXEC);
        char byte;
        if (fifo < 0 || ::read(fifo, &byte, 1) != 1)
            return 2;
        ::close(fifo);
        next += 2;
    }
    std::string mode = argv[next];
    auto address = IntakeHandoffSocketAddress::make(argv[1]);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!address || fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        std::puts("NOCONNECT");
        return 3;
    }
    if (mode == "silent") {
        auto start = std::chrono::steady_clock::now();
        char byte;
        while (::recv(fd, &byte, 1, 0) > 0) {
        }
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::printf("%lld\n", static_cast<long long>(elapsed.count()));
        return 0;
    }
    if (mode != "send" || argc <= next + 1)
        return 2;
    IntakeHandoffWire::configureSocket(fd, 30.0);
    if (!IntakeHandoffWire::writeFrame(argv[next + 1], IntakeHandoffWire::kMaxRequestLength, fd)) {
        std::puts("EOF");
        return 0;
    }
    auto response = IntakeHandoffWire::readFrame(IntakeHandoffWire::kMaxResponseLength, fd);
    std::puts(response ? response->c_str() : "EOF");
    return 0;
}
