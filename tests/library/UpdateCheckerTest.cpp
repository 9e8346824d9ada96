// The update notice: the checker's once-a-day request against a local test server, the answers it
// takes and the ones it refuses, the stored notice, redirects, stopping, and the notice rules.

#include "LoopbackServer.h"
#include "ScratchFolder.h"
#include "UpdateChecker.h"

#include <gtest/gtest.h>
#include <juce_data_structures/juce_data_structures.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

using zelto::UpdateChecker;
using zelto::test::LoopbackServer;

namespace
{
// Every run of this program gets a home of its own, so nothing here can reach the user's settings.
class PrivateHome : public ::testing::Environment
{
public:
    void SetUp() override
    {
        home_.emplace ("zelto-update-home");
        ::setenv ("HOME", home_->path().c_str(), 1);
    }

    void TearDown() override { home_.reset(); }

private:
    std::optional<zelto::test::ScratchFolder> home_;
};

[[maybe_unused]] auto* const privateHome = ::testing::AddGlobalTestEnvironment (new PrivateHome);

// The names this program's checker reads and writes.
constexpr const char* kStoredVersion = "seenVersion";
constexpr const char* kStoredPage = "seenPage";
constexpr const char* kLastCheck = "askedAt";

const juce::String kPrefix = "https://fennick.audio/test/zelto/";
const juce::String kStoredNoticePage = kPrefix + "1.4.9";
constexpr int kFinishBoundMs = 20000; // far beyond one local request; only guards against a hang

// http://127.0.0.1 with an optional port, then nothing or a path: the test server's addresses. The
// checkers here accept them besides https:// ones; the program's own checker accepts https:// only.
bool isLoopbackTestAddress (const juce::String& address)
{
    const juce::String host ("http://127.0.0.1");
    if (! address.startsWith (host))
        return false;
    auto rest = address.substring (host.length());
    if (rest.startsWithChar (':'))
    {
        int end = 1;
        while (end < rest.length() && juce::CharacterFunctions::isDigit (rest[end]))
            ++end;
        if (end == 1 || end > 6)
            return false;
        rest = rest.substring (end);
    }
    return rest.isEmpty() || rest.startsWithChar ('/');
}

std::unique_ptr<UpdateChecker> testChecker (const juce::String& endpoint, const juce::String& prefix, int startDelayMs)
{
    return UpdateChecker::create ({ endpoint, prefix, startDelayMs, isLoopbackTestAddress });
}

bool finishesWithin (const UpdateChecker& checker, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! checker.isFinished())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

juce::int64 nowSeconds()
{
    return juce::Time::currentTimeMillis() / 1000;
}

std::string answer (const std::string& version, const std::string& page)
{
    return R"({"Zelto": {"version": ")" + version + R"(", "page": ")" + page + R"("}})";
}

std::string newerAnswer()
{
    return answer ("1.5", (kPrefix + "1.5").toStdString());
}

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    return options;
}

struct Settings
{
    std::optional<juce::String> version, page, lastCheck;
};

void writeSettings (const Settings& s)
{
    const auto file = UpdateChecker::settingsFile();
    file.deleteFile();
    juce::PropertiesFile settings (file, settingsOptions());
    if (s.version)
        settings.setValue (kStoredVersion, *s.version);
    if (s.page)
        settings.setValue (kStoredPage, *s.page);
    if (s.lastCheck)
        settings.setValue (kLastCheck, *s.lastCheck);
    ASSERT_TRUE (settings.save());
}

Settings readSettings()
{
    juce::PropertiesFile settings (UpdateChecker::settingsFile(), settingsOptions());
    Settings s;
    if (settings.containsKey (kStoredVersion))
        s.version = settings.getValue (kStoredVersion);
    if (settings.containsKey (kStoredPage))
        s.page = settings.getValue (kStoredPage);
    if (settings.containsKey (kLastCheck))
        s.lastCheck = settings.getValue (kLastCheck);
    return s;
}

// The stored last-check time, or -1 when there is none.
juce::int64 storedLastCheck()
{
    const auto stored = readSettings().lastCheck;
    return stored ? stored->getLargeIntValue() : -1;
}

// A notice found at an earlier start, with a last check long enough ago that a new one is due.
void storeEarlierNotice()
{
    writeSettings ({ "1.4.9", kStoredNoticePage, juce::String (nowSeconds() - 2 * 86400) });
}

class UpdateCheck : public ::testing::Test
{
protected:
    void SetUp() override { UpdateChecker::settingsFile().deleteFile(); }
    void TearDown() override { UpdateChecker::settingsFile().deleteFile(); }

    // Runs one check against the server's /update and waits for it to finish.
    std::unique_ptr<UpdateChecker> check (const std::string& path = "/update")
    {
        auto checker = testChecker (server.url (path), kPrefix, 0);
        if (checker == nullptr)
        {
            ADD_FAILURE() << "the test checker was refused";
            return nullptr;
        }
        EXPECT_TRUE (finishesWithin (*checker, kFinishBoundMs));
        return checker;
    }

    void expectNotice (const UpdateChecker& checker, const juce::String& version, const juce::String& page, int changes)
    {
        const auto notice = checker.notice();
        EXPECT_EQ (notice.version, version);
        EXPECT_EQ (notice.page, page);
        EXPECT_EQ (checker.noticeVersion(), version);
        EXPECT_EQ (checker.changeCount(), changes);
    }

    LoopbackServer server;
};

// ---------------------------------------------------------------------------------------------------

TEST_F (UpdateCheck, NewerVersionSetsTheNoticeCountsOnceAndIsStored)
{
    const auto page = kPrefix + "1.4.8";
    server.serve ("/update", { 200, answer ("1.4.8", page.toStdString()) });
    const auto before = nowSeconds();

    auto checker = check();
    ASSERT_NE (checker, nullptr);
    expectNotice (*checker, "1.4.8", page, 1);

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].head.rfind ("GET /update HTTP/1.1\r\n", 0), 0u) << requests[0].head;
    EXPECT_NE (requests[0].head.find ("\r\nX-Fennick-Client: Zelto/1.4.7\r\n"), std::string::npos) << requests[0].head;

    // stored under the user's application data, which follows HOME
    const auto expectedFile = juce::File (std::getenv ("HOME")).getChildFile (".config/Fennick/Zelto/Update.settings");
    EXPECT_EQ (UpdateChecker::settingsFile(), expectedFile);
    ASSERT_TRUE (expectedFile.existsAsFile());
    const auto stored = readSettings();
    EXPECT_EQ (stored.version, juce::String ("1.4.8"));
    EXPECT_EQ (stored.page, page);
    EXPECT_GE (storedLastCheck(), before);
    EXPECT_LE (storedLastCheck(), nowSeconds());
}

TEST_F (UpdateCheck, TheSameAnswerADayLaterCountsNothingMore)
{
    const auto page = kPrefix + "1.4.8";
    server.serve ("/update", { 200, answer ("1.4.8", page.toStdString()) });
    check();

    // next start, a day later: the stored notice is offered (one change), the same answer adds none
    auto stored = readSettings();
    stored.lastCheck = juce::String (nowSeconds() - 86400 - 60);
    writeSettings (stored);
    auto later = check();
    ASSERT_NE (later, nullptr);
    EXPECT_EQ (server.requestCount(), 2u);
    expectNotice (*later, "1.4.8", page, 1);
}

TEST_F (UpdateCheck, NewerVersionsAreTakenAsTheyAreWritten)
{
    for (const std::string version : { "1.4.10", "1.5", "2", "1.4.7.1", "01.04.08", " 1.4.8 " })
    {
        SCOPED_TRACE (version);
        UpdateChecker::settingsFile().deleteFile();
        const auto page = kPrefix + "download";
        server.serve ("/update", { 200, answer (version, " " + page.toStdString() + "\n") });
        auto checker = check();
        ASSERT_NE (checker, nullptr);
        expectNotice (*checker, juce::String (version).trim(), page, 1);
    }
}

TEST_F (UpdateCheck, EqualOrOlderVersionClearsTheNotice)
{
    for (const std::string version : { "1.4.7", "1.4.7.0", "1.4.6", "1.3.99", "0.9" })
    {
        SCOPED_TRACE (version);
        storeEarlierNotice();
        server.serve ("/update", { 200, answer (version, (kPrefix + "old").toStdString()) });
        auto checker = check();
        ASSERT_NE (checker, nullptr);
        // offered the stored notice, then cleared it
        expectNotice (*checker, "", "", 2);
        EXPECT_EQ (readSettings().version, juce::String (version));
    }
}

TEST_F (UpdateCheck, RefusedAnswersLeaveTheNoticeAsItWas)
{
    const std::string ok = (kPrefix + "1.5").toStdString();
    const std::string padding (70000, ' ');
    const std::string deep (60000, '[');
    struct Case
    {
        const char* what;
        LoopbackServer::Reply reply;
    };
    const Case cases[] = {
        { "status 404", { 404, newerAnswer() } },
        { "status 500", { 500, newerAnswer() } },
        { "status 204 without a body", { 204, "" } },
        { "answer over 64 KiB", { 200, newerAnswer() + padding } },
        { "truncated JSON", { 200, newerAnswer().substr (0, 40) } },
        { "not JSON", { 200, "version 1.5" } },
        { "an array", { 200, "[" + newerAnswer() + "]" } },
        { "nested without end", { 200, deep } },
        { "invalid UTF-8", { 200, answer ("1.5", ok + "\xff\xfe") } },
        { "no product member", { 200, R"({"Other": {"version": "1.5", "page": ")" + ok + R"("}})" } },
        { "product not an object", { 200, R"({"Zelto": "1.5"})" } },
        { "no version", { 200, R"({"Zelto": {"page": ")" + ok + R"("}})" } },
        { "empty version", { 200, answer ("", ok) } },
        { "version with a letter", { 200, answer ("1.5b", ok) } },
        { "version with a dash", { 200, answer ("1.5-1", ok) } },
        { "version of 33 characters", { 200, answer ("1.0000000000000000000000000000005", ok) } },
        { "no page", { 200, R"({"Zelto": {"version": "1.5"}})" } },
        { "page with a space", { 200, answer ("1.5", ok + " x") } },
        { "page with a tab", { 200, answer ("1.5", ok + "\\tx") } },
        { "page with a line feed", { 200, answer ("1.5", ok + "\\nx") } },
        { "page with a quote", { 200, answer ("1.5", ok + "\\\"x") } },
        { "page with an apostrophe", { 200, answer ("1.5", ok + "'x") } },
        { "page with angle brackets", { 200, answer ("1.5", ok + "<b>") } },
        { "page with a backslash", { 200, answer ("1.5", ok + "\\\\x") } },
        { "page with shell expansion", { 200, answer ("1.5", ok + "$(reboot)") } },
        { "page with a backtick", { 200, answer ("1.5", ok + "`id`") } },
        { "page of 512 characters", { 200, answer ("1.5", ok + std::string (512 - ok.size(), 'a')) } },
        { "page elsewhere", { 200, answer ("1.5", "https://example.com/zelto/1.5") } },
        { "page on the same host outside the prefix", { 200, answer ("1.5", "https://fennick.audio/test/other") } },
        { "page over plain http", { 200, answer ("1.5", "http://fennick.audio/test/zelto/1.5") } },
        { "page as a script", { 200, answer ("1.5", "javascript:alert(1)") } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        storeEarlierNotice();
        server.serve ("/update", c.reply);
        const auto requestsBefore = server.requestCount();
        const auto before = nowSeconds();

        auto checker = check();
        ASSERT_NE (checker, nullptr);
        EXPECT_EQ (server.requestCount(), requestsBefore + 1);
        expectNotice (*checker, "1.4.9", kStoredNoticePage, 1);
        const auto stored = readSettings();
        EXPECT_EQ (stored.version, juce::String ("1.4.9"));
        EXPECT_EQ (stored.page, kStoredNoticePage);
        // the check was recorded, so it is not repeated before a day has passed
        EXPECT_GE (storedLastCheck(), before);
    }
}

TEST_F (UpdateCheck, AnswerOfExactly64KiBAndPageOf511CharactersAreRead)
{
    const std::string ok = (kPrefix + "1.5").toStdString();
    const auto longPage = ok + std::string (511 - ok.size(), 'a');
    auto body = answer ("1.5", longPage);
    body += std::string (65536 - body.size(), ' ');

    server.serve ("/update", { 200, body });
    auto checker = check();
    ASSERT_NE (checker, nullptr);
    expectNotice (*checker, "1.5", juce::String (longPage), 1);
}

TEST_F (UpdateCheck, LastCheckTimeDecidesWhetherToAsk)
{
    const auto now = nowSeconds();
    struct Case
    {
        const char* what;
        std::optional<juce::String> lastCheck;
        bool asks;
    };
    const Case cases[] = {
        { "never checked", std::nullopt, true },
        { "100 s ago", juce::String (now - 100), false },
        { "almost a day ago", juce::String (now - 86000), false },
        { "a day ago", juce::String (now - 86400 - 60), true },
        { "in the future (clock moved back)", juce::String (now + 3600), true },
        { "unreadable", juce::String ("soon"), true },
        { "negative", juce::String (-5), true },
    };

    server.serve ("/update", { 200, newerAnswer() });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeSettings ({ "1.4.9", kStoredNoticePage, c.lastCheck });
        const auto requestsBefore = server.requestCount();

        auto checker = check();
        ASSERT_NE (checker, nullptr);
        EXPECT_EQ (server.requestCount(), requestsBefore + (c.asks ? 1 : 0));
        if (c.asks)
        {
            // offered the stored notice, then replaced it with the answer
            expectNotice (*checker, "1.5", kPrefix + "1.5", 2);
            EXPECT_GE (storedLastCheck(), now);
        }
        else
        {
            // the stored notice is still offered, and the stored time stays
            expectNotice (*checker, "1.4.9", kStoredNoticePage, 1);
            EXPECT_EQ (readSettings().lastCheck, c.lastCheck);
        }
    }
}

TEST_F (UpdateCheck, StoredNoticeMeetsTheSameChecksAsAnAnswer)
{
    struct Case
    {
        const char* what;
        juce::String version, page;
    };
    const Case cases[] = {
        { "no longer newer", "1.4.7", kStoredNoticePage },
        { "version with a letter", "1.5b", kStoredNoticePage },
        { "page elsewhere", "1.5", "https://example.com/" },
        { "page with shell expansion", "1.5", kPrefix + "$(reboot)" },
        { "page without version", "", kStoredNoticePage },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeSettings ({ c.version, c.page, juce::String (nowSeconds() - 100) });
        auto checker = check();
        ASSERT_NE (checker, nullptr);
        expectNotice (*checker, "", "", 0);
    }
}

TEST_F (UpdateCheck, RedirectsAreFollowedAtMostTwice)
{
    server.serve ("/update", { 302, "", "/hop" });
    server.serve ("/hop", { 301, "", server.url ("/answer") });
    server.serve ("/answer", { 200, newerAnswer() });
    auto twice = check();
    ASSERT_NE (twice, nullptr);
    expectNotice (*twice, "1.5", kPrefix + "1.5", 1);
    EXPECT_EQ (server.requestCount(), 3u);

    UpdateChecker::settingsFile().deleteFile();
    server.serve ("/answer", { 302, "", "/final" });
    server.serve ("/final", { 200, newerAnswer() });
    auto thrice = check();
    ASSERT_NE (thrice, nullptr);
    expectNotice (*thrice, "", "", 0);
    EXPECT_EQ (server.requestCount(), 6u); // the third redirect is not followed
}

TEST_F (UpdateCheck, RedirectsLeaveOnlyForAllowedAddresses)
{
    // a local file holding a perfectly good answer: following the redirect would show it
    const auto local = juce::File (std::getenv ("HOME")).getChildFile ("answer.json");
    ASSERT_TRUE (local.replaceWithText (newerAnswer()));

    const std::string port = std::to_string (server.port());
    for (const std::string& target : { "file://" + local.getFullPathName().toStdString(),
                                      "ftp://127.0.0.1:" + port + "/answer",
                                      "http://localhost:" + port + "/answer",
                                      std::string ("answer"),
                                      "//127.0.0.1:" + port + "/answer" })
    {
        SCOPED_TRACE (target);
        UpdateChecker::settingsFile().deleteFile();
        server.serve ("/update", { 302, "", target });
        server.serve ("/answer", { 200, newerAnswer() });
        const auto requestsBefore = server.requestCount();
        auto checker = check();
        ASSERT_NE (checker, nullptr);
        expectNotice (*checker, "", "", 0);
        EXPECT_EQ (server.requestCount(), requestsBefore + 1);
    }
    local.deleteFile();
}

TEST_F (UpdateCheck, NoNetworkFinishesSilently)
{
    storeEarlierNotice();
    const auto before = nowSeconds();
    auto checker = testChecker ("http://127.0.0.1:" + juce::String (LoopbackServer::closedPort()) + "/update", kPrefix, 0);
    ASSERT_NE (checker, nullptr);
    EXPECT_TRUE (finishesWithin (*checker, kFinishBoundMs));
    expectNotice (*checker, "1.4.9", kStoredNoticePage, 1);
    EXPECT_GE (storedLastCheck(), before);
}

TEST_F (UpdateCheck, StoppingWhileTheRequestHangsReturnsWithinTheStopWait)
{
    storeEarlierNotice();
    server.serve ("/update", { 200, "", "", true });
    auto checker = testChecker (server.url ("/update"), kPrefix, 0);
    ASSERT_NE (checker, nullptr);

    for (int i = 0; i < 500 && server.requestCount() == 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_EQ (server.requestCount(), 1u);
    EXPECT_FALSE (checker->isFinished()); // still waiting for the answer

    const auto start = std::chrono::steady_clock::now();
    checker.reset();
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
    EXPECT_LT (tookMs, UpdateChecker::kStopWaitMs);
    EXPECT_EQ (readSettings().version, juce::String ("1.4.9"));
}

TEST_F (UpdateCheck, StoppingDuringTheStartDelayAsksNothingAndWritesNothing)
{
    server.serve ("/update", { 200, newerAnswer() });
    auto checker = testChecker (server.url ("/update"), kPrefix, UpdateChecker::kStartDelayMs);
    ASSERT_NE (checker, nullptr);
    EXPECT_FALSE (checker->isFinished());

    const auto start = std::chrono::steady_clock::now();
    checker.reset();
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
    EXPECT_LT (tookMs, UpdateChecker::kStopWaitMs);
    EXPECT_EQ (server.requestCount(), 0u);
    EXPECT_FALSE (UpdateChecker::settingsFile().exists());
}

TEST_F (UpdateCheck, TheUiSettingUpdateCheckFalseStopsRequestAndNotice)
{
    // the UI object as the panel stores it: JSON text under "ui" in UI.settings
    const auto uiFile = juce::File (std::getenv ("HOME")).getChildFile (".config/Fennick/Zelto/UI.settings");
    auto storeUi = [&uiFile] (const std::optional<juce::String>& json) {
        uiFile.deleteFile();
        juce::PropertiesFile ui (uiFile, settingsOptions());
        if (json)
            ui.setValue ("ui", *json);
        ASSERT_TRUE (ui.save());
    };
    struct Case
    {
        std::optional<juce::String> ui;
        bool checks;
    };
    const Case cases[] = {
        { R"({"updateCheck":false,"iface":"caps"})", false },
        { R"({"updateCheck":true})", true },
        { R"({"iface":"caps"})", true },
        { R"({"updateCheck":"no"})", true }, // only a boolean counts
        { R"({"updateCheck":0})", true },
        { "not json", true },
        { std::nullopt, true },
    };

    server.serve ("/update", { 200, newerAnswer() });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ui.value_or ("(no ui key)"));
        storeUi (c.ui);
        storeEarlierNotice();
        const auto storedBefore = readSettings();
        const auto requestsBefore = server.requestCount();

        auto checker = check();
        ASSERT_NE (checker, nullptr);
        if (c.checks)
        {
            EXPECT_EQ (server.requestCount(), requestsBefore + 1);
            expectNotice (*checker, "1.5", kPrefix + "1.5", 2);
        }
        else
        {
            EXPECT_EQ (server.requestCount(), requestsBefore) << "no request";
            expectNotice (*checker, "", "", 0); // not even the stored one
            const auto storedAfter = readSettings();
            EXPECT_EQ (storedAfter.lastCheck, storedBefore.lastCheck) << "the update settings stay untouched";
            EXPECT_EQ (storedAfter.version, storedBefore.version);
        }
    }
    uiFile.deleteFile();
}

// ---------------------------------------------------------------------------------------------------

TEST (UpdateCheckerSetup, CheckersAskHttpsAddressesOrThoseTheirSetupAllows)
{
    struct Case
    {
        juce::String endpoint, prefix;
        bool accepted;
    };
    const Case cases[] = {
        { "http://127.0.0.1:8080/update", kPrefix, true },
        { "http://127.0.0.1/update", kPrefix, true },
        { "https://fennick.audio/other/update", kPrefix, true },
        { "http://fennick.audio/update", kPrefix, false },
        { "http://localhost:8080/update", kPrefix, false },
        { "http://127.0.0.1.example.com/update", kPrefix, false },
        { "http://127.0.0.1:8080@example.com/update", kPrefix, false },
        { "http://127.0.0.1:/update", kPrefix, false },
        { "ftp://127.0.0.1/update", kPrefix, false },
        { "file:///tmp/update", kPrefix, false },
        { "https://fennick.audio/up date", kPrefix, false },
        { "https://", kPrefix, false },
        { "http://127.0.0.1:8080/update", "http://fennick.audio/zelto/", false },
        { "http://127.0.0.1:8080/update", "http://127.0.0.1:8080/", false },
        { "http://127.0.0.1:8080/update", "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.endpoint + " / " + c.prefix);
        // a long start delay: the checker is only created, never asks
        auto checker = testChecker (c.endpoint, c.prefix, 60000);
        EXPECT_EQ (checker != nullptr, c.accepted);
        // without a rule of its own, a checker asks https:// addresses only
        auto plain = UpdateChecker::create ({ c.endpoint, c.prefix, 60000, {} });
        EXPECT_EQ (plain != nullptr, c.accepted && c.endpoint.startsWith ("https://"));
    }
}

TEST (UpdateCheckerSetup, SharedCheckerLivesWhileSomeoneHoldsIt)
{
    std::weak_ptr<UpdateChecker> watch;
    {
        auto first = UpdateChecker::shared();
        auto second = UpdateChecker::shared();
        ASSERT_NE (first, nullptr);
        EXPECT_EQ (first, second);
        watch = first;

        // the maker's pages only
        EXPECT_TRUE (first->isAllowedUrl ("https://fennick.audio/zelto/1.5"));
        EXPECT_FALSE (first->isAllowedUrl ("http://fennick.audio/zelto/1.5"));
        EXPECT_FALSE (first->isAllowedUrl (kPrefix + "1.5"));
        first.reset();
        EXPECT_FALSE (watch.expired());
    }
    // released well inside its start delay: stopped without asking or writing anything
    EXPECT_TRUE (watch.expired());
    EXPECT_FALSE (UpdateChecker::settingsFile().exists());

    auto again = UpdateChecker::shared();
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again.use_count(), 1);
}

TEST (UpdateNotice, SetNoticeCountsEveryChangeAndOnlyChanges)
{
    auto checker = testChecker ("http://127.0.0.1/update", kPrefix, 60000);
    ASSERT_NE (checker, nullptr);
    const auto page = kPrefix + "1.5";
    struct Step
    {
        const char* what;
        juce::String version, page;
        juce::String expectVersion, expectPage;
        int expectChanges;
    };
    const Step steps[] = {
        { "newer notice", "1.5", page, "1.5", page, 1 },
        { "the same again", "1.5", page, "1.5", page, 1 },
        { "the same with spaces", " 1.5 ", page + " ", "1.5", page, 1 },
        { "another version", "1.6", page, "1.6", page, 2 },
        { "another page", "1.6", kPrefix + "1.6", "1.6", kPrefix + "1.6", 3 },
        { "empty page", "1.7", "", "", "", 4 },
        { "empty again", "", "", "", "", 4 },
        { "not newer", "1.4.7", page, "", "", 4 },
        { "newer again", "1.4.8", page, "1.4.8", page, 5 },
        { "refused page", "1.5", "https://example.com/", "", "", 6 },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        checker->setNotice (s.version, s.page);
        const auto notice = checker->notice();
        EXPECT_EQ (notice.version, s.expectVersion);
        EXPECT_EQ (notice.page, s.expectPage);
        EXPECT_EQ (checker->changeCount(), s.expectChanges);
    }
}

TEST (UpdateNotice, VersionsCompareNumberByNumberFromTheLeft)
{
    struct Case
    {
        const char* candidate;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        { "1.4.8", "1.4.7", true },
        { "1.4.10", "1.4.7", true },
        { "1.5", "1.4.7", true },
        { "2", "1.4.7", true },
        { "1.4.7.1", "1.4.7", true },
        { "1.4.7", "1.4.7", false },
        { "1.4.7.0", "1.4.7", false },
        { "1.4.7", "1.4.7.0", false },
        { "1.4.6", "1.4.7", false },
        { "1.3.99", "1.4.7", false },
        { "0.99.99", "1.4.7", false },
        { "01.004.0008", "1.4.7", true },
        { "1..8", "1.4.7", false },     // an empty part counts 0
        { "1.5x", "1.4.7", true },      // a part reads its leading digits
        { "x.9", "1.4.7", false },
        // parts beyond 64 bits saturate rather than wrap (2^64 + 1 would wrap to 1)
        { "18446744073709551617", "1.4.7", true },
        { "1.18446744073709551617", "1.5", true },
        { "1.18446744073709551617", "2", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.candidate) + " vs " + c.current);
        EXPECT_EQ (UpdateChecker::isNewerVersion (c.candidate, c.current), c.newer);
    }
    EXPECT_EQ (UpdateChecker::programVersion(), "1.4.7");
}

TEST (UpdateNotice, VersionTextIsDigitsAndDotsUpTo32Characters)
{
    struct Case
    {
        juce::String text;
        bool ok;
    };
    const Case cases[] = {
        { "1.4.8", true },
        { "10", true },
        { juce::String::repeatedString ("1", 32), true },
        { juce::String::repeatedString ("1", 33), false },
        { "", false },
        { "1.5b", false },
        { "v1.5", false },
        { "1,5", false },
        { "1.5 ", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (UpdateChecker::isVersionText (c.text), c.ok);
    }
}

} // namespace
