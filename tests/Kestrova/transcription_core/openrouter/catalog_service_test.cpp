// The catalog over real HTTPS against the local stand-in: the two list requests it sends, and
// the snapshot it keeps in the preferences file.
#include "Kestrova/transcription_core/openrouter/openrouter_catalog.h"
#include "Kestrova/transcription_core/openrouter/url_session_openrouter_transport.h"
#include "presets_model/preferences.h"
#include "tests/Kestrova/transcription_core/openrouter/fake_service/fake_openrouter_service.h"

#include <gtest/gtest.h>

namespace kestrova::openrouter {
namespace {

using nlohmann::json;
using test::FakeOpenRouterService;

TEST(CatalogServiceTest, FirstSnapshotFetchesBothListsAndKeepsThemInThePreferencesFile)
{
    FakeOpenRouterService service(json{{"routes",
                                        {{"GET /api/v1/models",
                                          {{{"body", R"({"data":[{"id":"openai/gpt-audio","pricing":{"prompt":"0.000002"}}]})"}},
                                           {{"body", R"({"data":[{"id":"acme/listen-2","name":"Listen",
                                               "architecture":{"output_modalities":["transcription"]},
                                               "pricing":{"audio":0.000006}}]})"}}}}}}});
    ASSERT_TRUE(service.ready()) << service.output();
    test::TempDir dir;
    // The preferences file sits two directories below the temporary directory, and the read at the
    // end of the test opens that same path.
    const auto file = dir / "config/kestrova/preferences.json";

    // Filled inside the scope below, so the checks after it run once the catalog, transport and
    // preferences are gone.
    CatalogSnapshot fetched;
    {
        // The inner scope ends the catalog, the transport and the preferences before anything is
        // checked, so the final read sees only what reached the file.
        presets::Preferences preferences(file);
        auto transport = std::make_shared<URLSessionOpenRouterTransport>(
            service.baseURL(), URLSessionOpenRouterTransport::TestRoute{service.caFile(), service.connectTo()});
        OpenRouterCatalog catalog(OpenRouterClient{transport, {}}, preferences);
        // Nothing is stored yet, so ifStale has no snapshot to serve and must fetch both lists.
        auto snapshot = catalog.snapshot(OpenRouterCatalog::Refresh::ifStale);
        ASSERT_TRUE(snapshot.has_value()) << snapshot.error() << service.output();
        fetched = *snapshot;
        // The flush is checked on its own so that a failed write is reported as a failed write.
        ASSERT_TRUE(preferences.flush().has_value());
    }
    // The merged list holds two entries because the ids differ. The unfiltered list's entry comes
    // first, and its string price is kept as it is.
    ASSERT_EQ(fetched.entries.size(), 2u);
    EXPECT_EQ(fetched.entries[0].pricing, (std::map<std::string, std::string>{{"prompt", "0.000002"}}));
    EXPECT_EQ(fetched.entries[1].id, "acme/listen-2");
    // The second list gave the price as a JSON number, and it is held as the string "0.000006".
    EXPECT_EQ(fetched.entries[1].pricing, (std::map<std::string, std::string>{{"audio", "0.000006"}}));

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u) << service.output();
    // The unfiltered request goes first with an empty query, then the transcription-filtered one.
    // Neither request carries an Authorization header.
    EXPECT_EQ(requests[0]["query"], "");
    EXPECT_EQ(requests[1]["query"], "output_modalities=transcription");
    for (const auto& request : requests) {
        EXPECT_EQ(request["method"], "GET");
        EXPECT_EQ(request["path"], "/api/v1/models");
        EXPECT_TRUE(request["authorization"].is_null()) << request;
    }

    // What the next launch reads from the file, without the catalog.
    EXPECT_EQ(storedCatalogSnapshot(presets::PreferencesSnapshot::read(file)), fetched);
}

} // namespace
} // namespace kestrova::openrouter
