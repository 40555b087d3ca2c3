// The feed checker against a local HTTPS server with a CA made for the run: what each answer
// of the server logs and shows, and that redirects to http and wrong certificates are refused.
#include "tests/Kestrova/shell/update_test_support.h"

#include "Kestrova/shell/feed_update_backend.h"
#include "Kestrova/shell/update_model.h"

#include "presets_model/preferences.h"

#include "tests/support/background_child.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>
#include <optional>

namespace kestrova::app {
namespace {

using test::CapturedLog;
using test::TempDir;
using test::WaitableExecutor;

// Both feed names used below belong under this host: transport() sends its port-443 requests to
// the local server, and the server certificate names it, so only this name passes the certificate
// check.
constexpr const char* kFeedHost = "updates.kestrova.test";

// The Python server takes three arguments: the directory to serve, the certificate and the key. It
// listens on a port the system picks and prints it as "PORT n". Two fixed paths answer 302 with a
// Location of http or https. Names containing a slash, and files that don't exist, get 404. Files
// whose names start with "stream-" are sent without Content-Length, so only the connection closing
// marks the end of the body.
constexpr std::string_view kServerScript = R"PY(
import http.server, os, ssl, sys

root, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/redirect-http":
            return self.redirect("http://updates.kestrova.test/newer.json")
        if self.path == "/redirect-https":
            return self.redirect("https://updates.kestrova.test/newer.json")
        name = self.path.lstrip("/")
        path = os.path.join(root, name)
        if "/" in name or not os.path.isfile(path):
            return self.send_error(404)
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        # "stream-" bodies end with the connection, so only the reader's own limit stops them.
        if not name.startswith("stream-"):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT", server.server_address[1], flush=True)
server.serve_forever()
)PY";

// Pads with trailing spaces, which JSON allows after the object, so the short newer feed still
// parses at exactly 65536 or 65537 bytes. A size below the text's length would cut the JSON
// instead.
std::string padded(std::string json, std::size_t size)
{
    json.resize(size, ' ');
    return json;
}

// ASSERT_EQ in a void helper returns only from run, not from its caller. A failing openssl step is
// recorded, with the program, its first argument and its output, and the constructor goes on.
void run(const std::vector<std::string>& argv)
{
    auto result = test::runCommand(argv);
    ASSERT_EQ(result.exitCode, 0) << argv[0] << " " << argv[1] << ": " << result.output;
}

// One server for the whole suite: a throwaway CA, a certificate for kFeedHost signed by it,
// a certificate-less second name, and the feed files.
class FeedServer {
public:
    // The certificates must exist before the server starts, because the Python process loads
    // server.pem and server.key when it launches.
    FeedServer()
    {
        const auto dir = m_dir.path();
        const std::string ec = "ec_paramgen_curve:prime256v1";
        // A self-signed CA valid for two days. Its key has no passphrase, and the extensions mark
        // it as able to sign certificates, so the server certificate below can chain to it.
        run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", dir / "ca.key", "-out",
             dir / "ca.pem", "-days", "2", "-subj", "/CN=Kestrova Test CA", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        // A key and signing request for the server. The host name goes into the subject here, and
        // server.ext also puts it in the subjectAltName.
        run({"openssl", "req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", dir / "server.key", "-out",
             dir / "server.csr", "-subj", std::string("/CN=") + kFeedHost});
        test::writeFile(dir / "server.ext", std::string("subjectAltName=DNS:") + kFeedHost
                                                 + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        // Signs the request with the throwaway CA. -CAcreateserial writes a serial file into the
        // same directory.
        run({"openssl", "x509", "-req", "-in", dir / "server.csr", "-CA", dir / "ca.pem", "-CAkey", dir / "ca.key",
             "-CAcreateserial", "-out", dir / "server.pem", "-days", "2", "-extfile", dir / "server.ext"});

        const auto feeds = dir / "feeds";
        std::filesystem::create_directory(feeds);
        // Version 2.0.0 is above the 1.4.2 that settings() gives as the running version, so this
        // feed is the one that raises an alert.
        const std::string newer = R"({"version":"2.0.0","build":"200","page":"https://kestrova.example/download"})";
        test::writeFile(feeds / "newer.json", newer);
        test::writeFile(feeds / "same.json",
                        R"({"version":"1.4.2","build":"142","page":"https://kestrova.example/download"})");
        test::writeFile(feeds / "same-version-later-build.json",
                        R"({"version":"1.4.2","build":"143","page":"https://kestrova.example/download"})");
        // Only two parts and no build. Since 1.4 orders below 1.4.2, it reports no update.
        test::writeFile(feeds / "older.json", R"({"version":"1.4","page":"https://kestrova.example/download"})");
        // The object is cut off after "page":, so the feed can't be parsed.
        test::writeFile(feeds / "bad.json", R"({"version":"2.0.0", "page": )");
        test::writeFile(feeds / "http-page.json", R"({"version":"2.0.0","page":"http://kestrova.example/download"})");
        // 65536 bytes still yields "update found", while one byte more, in big.json, aborts with
        // UpdateFeed code=1.
        test::writeFile(feeds / "limit.json", padded(newer, 65536));
        test::writeFile(feeds / "big.json", padded(newer, 65537));
        // Same size as big.json, but with no Content-Length. The refusal must come from counting
        // the bytes as they arrive, not from the announced length.
        test::writeFile(feeds / "stream-big.json", padded(newer, 65537));
        test::writeFile(dir / "server.py", kServerScript);

        m_server = std::make_unique<test::BackgroundChild>(
            "/usr/bin/python3",
            std::vector<std::string>{dir / "server.py", feeds, dir / "server.pem", dir / "server.key"});
        // Blocks until the server prints its port. This must happen before any test asks for
        // transport().
        auto port = m_server->waitForLine("PORT ");
        if (!port)
            ADD_FAILURE() << "the HTTPS server did not start: " << m_server->output();
        // ADD_FAILURE doesn't stop the constructor. Port 1 is kept so each case then fails on its
        // own, instead of the suite crashing on an empty port.
        m_port = port.value_or("1");
    }

    UpdateFeedTestTransport transport() const
    {
        return {(m_dir.path() / "ca.pem").string(),
                {std::string(kFeedHost) + ":443:127.0.0.1:" + m_port,
                 // Same server, but its certificate does not name this host.
                 "other.kestrova.test:443:127.0.0.1:" + m_port}};
    }

private:
    TempDir m_dir;
    std::unique_ptr<test::BackgroundChild> m_server;
    std::string m_port;
};

class FeedUpdateBackendTest : public ::testing::Test {
protected:
    // One server serves every test in the suite. It is created and deleted in the static hooks, so
    // it is held as a raw pointer.
    static void SetUpTestSuite() { s_server = new FeedServer; }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
        // Deleting the FeedServer must end the Python child. A process still listed here means it
        // outlived the suite.
        EXPECT_EQ(test::childProcesses(), std::vector<int>{}) << "the HTTPS server was left behind";
    }

    FeedUpdateBackend::Settings settings(const std::string& url, bool startNow = true) const
    {
        // 1.4.2 is the running version that every feed is compared with and that the alert text
        // quotes.
        return {url, startNow, "1.4.2"};
    }

    // A model over a checker of `url`; alerts it raises land in m_alerts.
    std::unique_ptr<UpdaterModel> makeModel(const std::string& url, bool startNow = true,
                                            presets::Preferences* preferences = nullptr)
    {
        // The lambda captures url, startNow and preferences by reference, so it must run before
        // makeModel returns.
        return std::make_unique<UpdaterModel>([&](UpdaterDelegate& delegate) {
            auto backend = std::make_unique<FeedUpdateBackend>(settings(url, startNow), delegate, preferences,
                                                               m_executor, s_server->transport());
            // Alerts are collected instead of shown, so a test can count them and read their
            // fields.
            backend->setAlertPresenter([this](const UpdateAvailableAlert& alert) { m_alerts.push_back(alert); });
            return backend;
        });
    }

    static inline FeedServer* s_server = nullptr;
    // The fetch posts its result here, and nothing runs until a test drains the queue on its own
    // thread.
    WaitableExecutor m_executor;
    // Captures for the whole test. The table test uses its own log per case instead.
    CapturedLog m_log;
    std::vector<UpdateAvailableAlert> m_alerts;
};

struct FeedCase {
    const char* url;
    const char* logLine; // the "updates" line after "update check initiated by user"
    // Whether the case must raise exactly one alert; false means none.
    bool alert;
};

// Each row is a URL the checker fetches and the single result line it must log. Rows are checked
// in order with one model each, so a row's outcome can't leak into the next.
const FeedCase kFeedCases[] = {
    {"https://updates.kestrova.test/newer.json", "update found: 2.0.0", true},
    {"https://updates.kestrova.test/same.json", "no update available", false},
    {"https://updates.kestrova.test/older.json", "no update available", false},
    // Only the version decides: the alert names versions, and these are the same.
    {"https://updates.kestrova.test/same-version-later-build.json", "no update available", false},
    {"https://updates.kestrova.test/bad.json", "update check aborted: UpdateFeed code=2 — <private>", false},
    {"https://updates.kestrova.test/http-page.json", "update check aborted: UpdateFeed code=4 — <private>", false},
    {"https://updates.kestrova.test/limit.json", "update found: 2.0.0", true},
    {"https://updates.kestrova.test/big.json", "update check aborted: UpdateFeed code=1 — <private>", false},
    {"https://updates.kestrova.test/stream-big.json", "update check aborted: UpdateFeed code=1 — <private>", false},
    {"https://updates.kestrova.test/missing.json", "update check aborted: HTTP code=404 — <private>", false},
    // CURLE_UNSUPPORTED_PROTOCOL: the redirect to http is not followed.
    {"https://updates.kestrova.test/redirect-http", "update check aborted: curl code=1 — <private>", false},
    {"https://updates.kestrova.test/redirect-https", "update found: 2.0.0", true},
    // CURLE_PEER_FAILED_VERIFICATION: the certificate names another host.
    {"https://other.kestrova.test/newer.json", "update check aborted: curl code=60 — <private>", false},
};

TEST_F(FeedUpdateBackendTest, EachServerAnswerLogsOneLineAndOnlyANewerReleaseRaisesTheAlert)
{
    for (const FeedCase& c : kFeedCases) {
        SCOPED_TRACE(c.url);
        // A fresh capture per case, so log.messages holds only this case's two lines.
        CapturedLog log;
        m_alerts.clear();
        auto model = makeModel(c.url);
        // A started checker with no check running must accept one before the test begins.
        ASSERT_TRUE(model->canCheckForUpdates());
        QSignalSpy canCheck(model.get(), &UpdaterModel::canCheckForUpdatesChanged);

        model->checkForUpdates();
        EXPECT_FALSE(model->canCheckForUpdates()) << "a second check may not start while one runs";
        // Runs whatever the fetch posted back. False means nothing arrived within the 60-second
        // default.
        ASSERT_TRUE(m_executor.waitAndDrain());

        EXPECT_TRUE(model->canCheckForUpdates());
        // Two changes: false when the check starts, and true again when its result has been
        // handled.
        EXPECT_EQ(canCheck.count(), 2);
        EXPECT_EQ(log.messages("updates"),
                  (std::vector<std::string>{"update check initiated by user", c.logLine}));
        const auto records = log.records("updates");
        ASSERT_EQ(records.size(), 2u);
        // Aborted checks log at error level, and every other outcome at the standard level.
        const bool aborted = std::string_view(c.logLine).starts_with("update check aborted");
        EXPECT_EQ(records[1].level, aborted ? base::LogLevel::error : base::LogLevel::standard);
        ASSERT_EQ(m_alerts.size(), c.alert ? 1u : 0u);
        if (c.alert) {
            // The version is taken from the expected log line. For "update found: 2.0.0" this
            // gives "Kestrova 2.0.0 is available (you have 1.4.2).".
            EXPECT_EQ(m_alerts[0].message.toStdString(),
                      "Kestrova " + std::string(c.logLine).substr(std::string("update found: ").size())
                          + " is available (you have 1.4.2).");
            EXPECT_EQ(m_alerts[0].openButtonTitle, "Open Download Page");
            EXPECT_EQ(m_alerts[0].laterButtonTitle, "Not Now");
            EXPECT_EQ(m_alerts[0].page, QUrl("https://kestrova.example/download"));
        }
    }
}

TEST_F(FeedUpdateBackendTest, AStoppedCheckerNeverChecks)
{
    // startNow false leaves the controller unstarted, so the model reports that no check may
    // begin.
    auto model = makeModel("https://updates.kestrova.test/newer.json", false);
    EXPECT_FALSE(model->canCheckForUpdates());
    EXPECT_FALSE(model->controller().isStarted());
    model->checkForUpdates();
    // The user's request is still logged, but no fetch is started, so nothing is ever posted to
    // the executor.
    EXPECT_EQ(m_executor.pending(), 0u);
    EXPECT_EQ(m_log.messages("updates"), std::vector<std::string>{"update check initiated by user"});
    EXPECT_TRUE(m_alerts.empty());
}

TEST_F(FeedUpdateBackendTest, DestroyingTheCheckerMidFetchDropsTheResult)
{
    {
        // The model, and its checker with it, goes out of scope right after the check is started,
        // while the fetch may still be running.
        auto model = makeModel("https://updates.kestrova.test/newer.json");
        model->checkForUpdates();
    }
    // Whatever the fetch posted before it stopped finds no checker.
    while (m_executor.pending() > 0)
        m_executor.waitAndDrain();
    // Only the request line appears. No found, missing or aborted line was logged for the dropped
    // result.
    EXPECT_EQ(m_log.messages("updates"), std::vector<std::string>{"update check initiated by user"});
}

TEST_F(FeedUpdateBackendTest, TheAutomaticFlagIsStoredOnceAndItsEchoIsNotWrittenBack)
{
    // The fixture's shared m_log and executor are reused, but the preferences file is private to
    // this test, so it starts without the key.
    TempDir dir;
    const auto file = dir / "preferences.json";
    {
        presets::Preferences preferences(file);
        auto model = makeModel("https://updates.kestrova.test/newer.json", true, &preferences);
        // With no stored value, automatic checks start off.
        EXPECT_FALSE(model->automaticallyChecksForUpdates());
        QSignalSpy backendChanges(&model->controller(), &UpdateBackend::automaticallyChecksForUpdatesChanged);
        QSignalSpy modelChanges(model.get(), &UpdaterModel::automaticallyChecksForUpdatesChanged);

        model->setAutomaticallyChecksForUpdates(true);
        EXPECT_EQ(backendChanges.count(), 1);
        EXPECT_EQ(modelChanges.count(), 1);
        EXPECT_TRUE(model->controller().automaticallyChecksForUpdates());
        // The value reaches the preferences file under kAutomaticUpdateChecksKey at the moment it
        // is set.
        EXPECT_EQ(preferences.boolValue(kAutomaticUpdateChecksKey), true);
        model->setAutomaticallyChecksForUpdates(true);
        // Setting the value already held causes no second backend change.
        EXPECT_EQ(backendChanges.count(), 1);
    }
    // A new Preferences over the same file, after the first one is destroyed, shows that the flag
    // was saved and is read back when the next checker is built.
    presets::Preferences reopened(file);
    auto model = makeModel("https://updates.kestrova.test/newer.json", true, &reopened);
    EXPECT_TRUE(model->automaticallyChecksForUpdates());
}

} // namespace
} // namespace kestrova::app
