/*
 * Runs IntakeHandoffServer end to end on a real socket under a temporary run folder. Each request
 * comes from the test client, installed as the action helper of a temporary install tree and run
 * as its own process; the test reads what it prints. Deliveries are posted to a ManualMainQueue
 * and reach `deliveries` only when a test drains it. The token store, validation slots, replay
 * cache, connection gate and uptime clock are fixture members that tests inspect or change
 * directly. Refusals are counted in `rejected`, and log lines land in a memory sink.
 */
#include "intake_handoff/handoff_server.h"

#include "intake_handoff/handoff_socket.h"
#include "intake_handoff/stale_action_processes.h"
#include "tests/intake_handoff/handoff_test_support.h"
#include "tests/intake_handoff/token_claims.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <thread>

namespace kestrova::handoff {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::handoff::test;

constexpr const char* kRequestID = "6F9619FF-8B86-4011-B42D-00C04FC964FF";

class HandoffServer : public ::testing::Test {
protected:
    HandoffServer()
    {
        // The install tree holds a copy of the test client as its action helper; root is its
        // canonical path, which the accepted-peer list and the client launches both use.
        root = makeInstallTree(dir / "install");
        fs::create_directories(dir / "run" / "kestrova");
        fs::permissions(dir / "run", fs::perms::owner_all);
        fs::permissions(dir / "run" / "kestrova", fs::perms::owner_all);
        socketPath = dir / "run" / "kestrova" / "s";
        router.addSink(sink);
    }

    IntakeHandoffServer::Dependencies dependencies()
    {
        IntakeHandoffServer::Dependencies deps;
        deps.socketPath = socketPath;
        // Only the helper at this exact path is accepted; a copy of the same program elsewhere is
        // refused, as one test checks.
        deps.acceptedPeers = {actionHelperPath(root)};
        // Deliveries are queued rather than run, so nothing reaches deliveries until a test calls
        // mainQueue.drain(), and drain's count tells how many were posted.
        deps.postToMain = [this](std::function<void()> fn) { mainQueue.post(std::move(fn)); };
        deps.tokens = &tokens;
        deps.validation = &validation;
        deps.replayCache = &replay;
        deps.connectionGate = connectionGate;
        // The clock is read from the atomic, so a test can move time forward, as the replay test
        // does by adding 15 s.
        deps.uptime = [this] { return uptime.load(); };
        deps.logger = base::Logger("com.kestrova.app", "handoff", &router);
        return deps;
    }

    std::unique_ptr<IntakeHandoffServer> startServer(bool withDelivery = true)
    {
        // An empty DeliveryHandler leaves the server nowhere to deliver, which one test uses to
        // see the token handed back to the helper instead.
        IntakeHandoffServer::DeliveryHandler delivery;
        if (withDelivery)
            delivery = [this](IntakeHandoffDelivery d) { deliveries.push_back(std::move(d)); };
        auto server = std::make_unique<IntakeHandoffServer>([this] {
            // Each refusal is counted before onRejected runs, so a hook already sees the raised
            // count.
            ++rejected;
            if (onRejected)
                onRejected();
        }, delivery, dependencies());
        EXPECT_TRUE(server->start());
        return server;
    }

    // The installed helper (or another program) speaking one request; its printed answer.
    ClientProcess::Ended send(const IntakeHandoffRequest& request, const fs::path& program = {})
    {
        // The client gets the socket, the send mode and the encoded request; program lets a test
        // run an executable other than the installed helper.
        ClientProcess client(program.empty() ? actionHelperPath(root) : program,
                             {socketPath.string(), "send", requestJson(request)});
        return client.wait();
    }

    static IntakeHandoffRequest request(std::int64_t count = 2, std::optional<std::string> requestID = std::nullopt)
    {
        // For example request(2) carries /videos/clip 0.mov and /videos/clip 1.mov with a count of
        // 2, preset mp4-h264 and kind convert.
        IntakeHandoffRequest r{"mp4-h264", count, {}, "convert", std::move(requestID)};
        for (std::int64_t i = 0; i < count; ++i)
            r.files.push_back("/videos/clip " + std::to_string(i) + ".mov");
        return r;
    }

    // Parsing without exceptions turns output such as EOF into a discarded value instead of
    // throwing, so is_object can check it first.
    static nlohmann::json json(const std::string& text) { return nlohmann::json::parse(text, nullptr, false); }

    kestrova::test::TempDir dir;
    fs::path root;
    fs::path socketPath;
    ManualMainQueue mainQueue;
    IntakeTokenProcessKey key;
    IntakeTokenProcessStore tokens{key, systemWallClockSeconds, {}};
    // Four validation slots: the test that keeps four deliveries alive fills them all.
    IntakeValidationAdmissionController validation{4};
    IntakeHandoffReplayCache replay;
    std::shared_ptr<IntakeWorkCapacityGate> connectionGate = std::make_shared<IntakeWorkCapacityGate>(8);
    // Uptime is in nanoseconds and starts at 5 s.
    std::atomic<std::uint64_t> uptime{5'000'000'000ULL};
    base::LogRouter router;
    std::shared_ptr<base::MemoryLogSink> sink = std::make_shared<base::MemoryLogSink>();
    std::vector<IntakeHandoffDelivery> deliveries;
    std::atomic<int> rejected{0};
    std::function<void()> onRejected;
};

TEST_F(HandoffServer, TheInstalledHelperIsDeliveredOnceWithALease)
{
    auto server = startServer();
    auto ended = send(request(2));
    ASSERT_EQ(ended.status, 0);
    auto answer = json(ended.output);
    ASSERT_TRUE(answer.is_object()) << ended.output;
    EXPECT_EQ(answer["delivered"], true);
    std::string nonce = answer["nonce"];
    // The answer arrives before delivery: exactly one task was posted, it runs only now, and its
    // nonce matches the one the helper printed.
    EXPECT_EQ(mainQueue.drain(), 1u);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].nonce, nonce);
    EXPECT_EQ(deliveries[0].actionKind, IntakeActionKind::convert);
    ASSERT_TRUE(deliveries[0].validationLease);
    // The delivery holds a lease on the authenticated-handoff gate until it is destroyed; clearing
    // deliveries below brings the count back to 0.
    EXPECT_EQ(validation.gate(IntakeValidationChannel::authenticatedHandoff).active(), 1);
    EXPECT_EQ(deliveries[0].url("kestrova"), "kestrova://convert?preset=mp4-h264&token=" + nonce);
    auto token = tokens.redeem(nonce);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->handoffFiles, request(2).files);
    deliveries.clear();
    EXPECT_EQ(validation.gate(IntakeValidationChannel::authenticatedHandoff).active(), 0);

    IntakeHandoffRequest transcribe = request(1);
    transcribe.actionKind = "transcribe";
    transcribe.presetID = "anything+at all";
    ended = send(transcribe);
    nonce = json(ended.output)["nonce"];
    mainQueue.drain();
    ASSERT_EQ(deliveries.size(), 1u);
    // A transcribe request becomes action=transcribe in the URL, and its preset, whatever its
    // text, is left out.
    EXPECT_EQ(deliveries[0].url("kestrova"), "kestrova://convert?action=transcribe&token=" + nonce);
    EXPECT_EQ(rejected, 0);
}

TEST_F(HandoffServer, OtherProgramsGetNothingAndAreReported)
{
    auto server = startServer();
    // The copy keeps the libexec/kestrova/kestrova-action layout under another root, but its path
    // is not the accepted one.
    fs::path copy = dir / "elsewhere" / "libexec" / "kestrova" / "kestrova-action";
    fs::create_directories(copy.parent_path());
    fs::copy_file(actionHelperPath(root), copy);
    EXPECT_EQ(send(request(1), copy).output, "EOF");

    std::string frame = requestJson(request(1));
    // The script frames the request with a 4-byte big-endian length and prints EOF if it gets no
    // reply bytes or its socket calls fail.
    ClientProcess python("/usr/bin/python3",
                         {"-c",
                          "import socket,struct,sys\n"
                          "s=socket.socket(socket.AF_UNIX)\n"
                          "s.connect(sys.argv[1])\n"
                          "try:\n"
                          "  s.sendall(struct.pack('>I',len(sys.argv[2]))+sys.argv[2].encode())\n"
                          "  d=s.recv(4)\n"
                          "except OSError:\n"
                          "  d=b''\n"
                          "print('EOF' if not d else 'ANSWER')\n",
                          socketPath.string(), frame});
    EXPECT_EQ(python.wait().output, "EOF");
    // Both refusals are counted and logged, and neither posts a delivery nor leaves a token claim
    // behind.
    EXPECT_EQ(rejected, 2);
    EXPECT_EQ(mainQueue.drain(), 0u);
    EXPECT_EQ(test::takeAllClaims(tokens), 0);
    auto messages = sink->messages();
    EXPECT_EQ(messages, std::vector<std::string>(2, "refused a handoff client that failed authentication"));
}

TEST_F(HandoffServer, AReplacedHelperIsRefusedAndOnlyItIsEnded)
{
    // The refusal asks for a scan while the refused helper still waits for its answer.
    // The helper it ends may be gone before the handler returns: wait for the handler itself.
    std::promise<std::int64_t> scanned;
    // The scan runs inside the refusal handler, while the refused helper still waits, and its
    // count comes back through the promise.
    onRejected = [&] {
        scanned.set_value(StaleActionProcesses::scan(helpersFolder(root), "kestrova-action",
                                                     base::Logger("com.kestrova.app", "handoff", &router)));
    };
    auto server = startServer();
    StartGate oldGate(dir / "old-gate"), newGate(dir / "new-gate");
    ClientProcess old(actionHelperPath(root),
                      {socketPath.string(), "--wait-fifo", oldGate.path().string(), "send", requestJson(request(1))});
    // The rename replaces the helper's file after old has started, so old runs code whose file is
    // gone while current runs the new copy.
    replaceExecutable(actionHelperPath(root));
    ClientProcess current(actionHelperPath(root),
                          {socketPath.string(), "--wait-fifo", newGate.path().string(), "send", requestJson(request(1))});
    // Only now does old connect; its refusal triggers the scan, which ends it with SIGTERM and
    // reports exactly one process ended.
    oldGate.release();
    auto oldEnded = old.wait();
    EXPECT_EQ(oldEnded.status, SIGTERM);
    EXPECT_EQ(scanned.get_future().get(), 1);
    EXPECT_EQ(rejected, 1);

    newGate.release();
    auto currentEnded = current.wait();
    EXPECT_EQ(currentEnded.status, 0);
    EXPECT_EQ(json(currentEnded.output)["delivered"], true);
    auto messages = sink->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "refused a handoff client whose code was replaced or deleted; checking for stale "
                           "file-manager actions");
    EXPECT_EQ(messages[1], "ended 1 file-manager action process(es) still running code from before an update");
}

TEST_F(HandoffServer, ASecondServerFailsAtTheLockWhileTheFirstAnswers)
{
    auto first = startServer();
    EXPECT_FALSE(first->start());
    auto before = IntakeHandoffSocketOwnership::identity(socketPath);
    // A second server with no handlers fails at the lock, and the socket's identity is unchanged,
    // so it neither removed nor rebound it; the first still answers.
    IntakeHandoffServer second({}, {}, dependencies());
    EXPECT_FALSE(second.start());
    EXPECT_EQ(IntakeHandoffSocketOwnership::identity(socketPath), before);
    EXPECT_EQ(json(send(request(1)).output)["delivered"], true);

    first.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath))); // the owner removes what it bound
}

TEST_F(HandoffServer, StartLeavesAnythingButASocketAlone)
{
    kestrova::test::writeFile(dir / "target", "keep");
    // Each occupant sits at the socket path: a regular file, a folder, or a link to a file
    // outside.
    const std::vector<std::pair<const char*, std::function<void()>>> occupants = {
        {"file", [&] { kestrova::test::writeFile(socketPath, "keep"); }},
        {"folder", [&] { fs::create_directory(socketPath); }},
        {"link", [&] { fs::create_symlink(dir / "target", socketPath); }},
    };
    for (const auto& [name, place] : occupants) {
        SCOPED_TRACE(name);
        place();
        IntakeHandoffServer server({}, {}, dependencies());
        // Start refuses, the occupant stays, and a link's target keeps its contents; each occupant
        // is removed before the next case.
        EXPECT_FALSE(server.start());
        EXPECT_TRUE(fs::exists(fs::symlink_status(socketPath)));
        EXPECT_EQ(kestrova::test::readFile(dir / "target"), "keep");
        fs::remove(socketPath);
    }
    // A socket left by an earlier run is cleared and replaced.
    {
        auto server = startServer();
    }
    // A bound socket with no listener; a new server clears it and answers on a fresh one.
    base::UniqueFd leftover(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = IntakeHandoffSocketAddress::make(socketPath);
    ASSERT_EQ(::bind(leftover.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0);
    auto server = startServer();
    EXPECT_EQ(json(send(request(1)).output)["delivered"], true);
}

TEST_F(HandoffServer, ARetryIsAnsweredFromTheReplayCache)
{
    auto server = startServer();
    // The retry with the same request identifier gets the same text, nonce included, and causes no
    // second delivery or token.
    auto first = send(request(2, kRequestID));
    auto again = send(request(2, kRequestID));
    EXPECT_EQ(again.output, first.output);
    EXPECT_EQ(json(first.output)["delivered"], true);
    EXPECT_EQ(mainQueue.drain(), 1u);
    EXPECT_EQ(test::takeAllClaims(tokens), 1);

    IntakeHandoffRequest different = request(3, kRequestID);
    // The same identifier with a different request (3 files) is answered by a closed connection.
    EXPECT_EQ(send(different).output, "EOF");

    uptime += 15'000'000'000ULL; // the entry has lived its 15 s
    auto later = send(different);
    // Once expired, the identifier is admitted afresh with a new nonce and one new delivery.
    EXPECT_EQ(json(later.output)["delivered"], true);
    EXPECT_NE(json(later.output)["nonce"], json(first.output)["nonce"]);
    EXPECT_EQ(mainQueue.drain(), 1u);
}

TEST_F(HandoffServer, AnswersByCase)
{
    auto server = startServer();
    auto withFiles = [](std::int64_t count, std::size_t files) {
        IntakeHandoffRequest r = request(count);
        r.files.resize(files, "/videos/x.mov");
        return r;
    };
    IntakeHandoffRequest badKind = request(1);
    badKind.actionKind = "Convert";
    struct Case {
        const char* name;
        IntakeHandoffRequest request;
        const char* answer; // "EOF", or the JSON without a nonce
    };
    // Count and path problems get a plain refusal with no nonce; an unknown kind (matching is
    // case-sensitive) or an identifier without hyphens closes the connection. Only the 500-file
    // case is delivered, hence one drain and one claim.
    const Case cases[] = {
        {"no files", withFiles(0, 0), R"({"delivered":false})"},
        {"501 files", withFiles(501, 501), R"({"delivered":false})"},
        {"3 paths for 4", withFiles(4, 3), R"({"delivered":false})"},
        {"no paths for 3", withFiles(3, 0), R"({"delivered":false})"},
        {"unknown kind", badKind, "EOF"},
        {"request identifier not a UUID", request(1, "6F9619FF8B864011B42D00C04FC964FF"), "EOF"},
        {"500 files", withFiles(500, 500), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ended = send(c.request);
        if (c.answer) {
            EXPECT_EQ(ended.output, c.answer);
        } else {
            EXPECT_EQ(json(ended.output)["delivered"], true);
        }
    }
    EXPECT_EQ(mainQueue.drain(), 1u);
    EXPECT_EQ(test::takeAllClaims(tokens), 1);
}

TEST_F(HandoffServer, WithoutAFreeValidationSlotTheNonceComesUndelivered)
{
    auto server = startServer();
    // Each delivery stays in deliveries with its validation lease, so four fill the four slots.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(json(send(request(1)).output)["delivered"], true);
    mainQueue.drain();
    ASSERT_EQ(deliveries.size(), 4u); // their leases are still held
    auto fifth = json(send(request(1)).output);
    // With no free slot the token is still minted and returned undelivered, and it can be
    // redeemed.
    EXPECT_EQ(fifth["delivered"], false);
    ASSERT_TRUE(fifth["nonce"].is_string());
    EXPECT_TRUE(tokens.redeem(fifth["nonce"].get<std::string>()));
    // Destroying one delivery frees its lease, so the next request is delivered.
    deliveries.pop_back();
    EXPECT_EQ(json(send(request(1)).output)["delivered"], true);
}

TEST_F(HandoffServer, WithoutADeliveryHandlerTheHelperGetsTheToken)
{
    auto server = startServer(false);
    auto answer = json(send(request(1)).output);
    // Without a handler nothing is posted; the helper gets the nonce with delivered false.
    EXPECT_EQ(answer["delivered"], false);
    ASSERT_TRUE(answer["nonce"].is_string());
    EXPECT_EQ(mainQueue.drain(), 0u);
}

TEST_F(HandoffServer, AFullConnectionGateClosesNewConnectionsUnread)
{
    auto server = startServer();
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(connectionGate->tryAcquire()); // eight connections being served
    // A new connection is closed unread, and the gate count stays at 8, so the refused connection
    // took no slot.
    EXPECT_EQ(send(request(1)).output, "EOF");
    EXPECT_EQ(connectionGate->active(), 8);
    connectionGate->release();
    EXPECT_EQ(json(send(request(1)).output)["delivered"], true);
    EXPECT_EQ(mainQueue.drain(), 1u);
}

TEST(HandoffReplayCache, HoldsAtMost128LiveEntries)
{
    IntakeHandoffReplayCache cache;
    int admitted = 0;
    auto admit = [&] {
        ++admitted;
        return IntakeHandoffAdmission{IntakeHandoffResponse{std::to_string(admitted), true}, std::nullopt};
    };
    // id(i) writes i's decimal digits over the end of a fixed UUID, so id(128) ends in 128 and
    // each i gives a distinct identifier.
    auto id = [](int i) {
        std::string text = "00000000-0000-4000-8000-000000000000";
        std::string digits = std::to_string(i);
        text.replace(text.size() - digits.size(), digits.size(), digits);
        return text;
    };
    IntakeHandoffRequest request{"p", 1, {"/a"}, "convert", std::nullopt};
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(cache.serve(id(i), request, 100, admit).outcome, IntakeHandoffReplayCache::Outcome::admitted);
    // With 128 live entries a new identifier is refused rather than evicting one.
    EXPECT_EQ(cache.serve(id(128), request, 100, admit).outcome, IntakeHandoffReplayCache::Outcome::refused);
    auto replayed = cache.serve(id(5), request, 100, admit);
    EXPECT_EQ(replayed.outcome, IntakeHandoffReplayCache::Outcome::replayed);
    // The replay returns the stored response: id(5) was the sixth admission, whose nonce is "6";
    // admit ran 128 times, never for the refusal or the replay.
    EXPECT_EQ(replayed.admission.response.nonce, "6");
    EXPECT_EQ(admitted, 128);
    // Entries expire 15 s after their admission, at the next request that finds them.
    EXPECT_EQ(cache.serve(id(128), request, 100 + IntakeHandoffReplayCache::kTTLNanoseconds, admit).outcome,
              IntakeHandoffReplayCache::Outcome::admitted);
    // At exactly 100 plus the TTL every earlier entry has expired and is dropped, leaving only the
    // new one.
    EXPECT_EQ(cache.size(), 1u);
    // canonicalUUID uppercases a hyphenated UUID and rejects a short one, a wrong separator or a
    // non-hex digit.
    EXPECT_EQ(canonicalUUID("6f9619ff-8b86-4011-b42d-00c04fc964ff"), "6F9619FF-8B86-4011-B42D-00C04FC964FF");
    EXPECT_FALSE(canonicalUUID("6f9619ff-8b86-4011-b42d-00c04fc964f"));
    EXPECT_FALSE(canonicalUUID("6f9619ff+8b86-4011-b42d-00c04fc964ff"));
    EXPECT_FALSE(canonicalUUID("6f9619fg-8b86-4011-b42d-00c04fc964ff"));
}

TEST_F(HandoffServer, ASilentClientIsCutOffAfterTwelveSeconds)
{
    auto server = startServer();
    ClientProcess silent(actionHelperPath(root), {socketPath.string(), "silent"});
    auto ended = silent.wait();
    ASSERT_EQ(ended.status, 0);
    long elapsed = std::stol(ended.output);
    EXPECT_GE(elapsed, 11'900);
    EXPECT_LT(elapsed, 20'000);
    EXPECT_EQ(mainQueue.drain(), 0u);
}

// A connection's thread holds the server's handlers while it winds down: once the server is
// gone, every thread has been joined and nothing of the server is left.
TEST_F(HandoffServer, ItsEndJoinsEveryConnectionThread)
{
    // Only the rejection handler captures held, so watch expires only once every copy of the
    // server's handlers, those in connection threads included, is destroyed.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    auto server = std::make_unique<IntakeHandoffServer>([held] {}, IntakeHandoffServer::DeliveryHandler{}, dependencies());
    held.reset();
    ASSERT_TRUE(server->start());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(json(send(request(1)).output)["nonce"].is_string());
    server.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(connectionGate->active(), 0);
}

} // namespace
} // namespace kestrova::handoff
