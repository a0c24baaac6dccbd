// The identity app's answer: which sources are taken, how the query is read, and what reaches
// the exchange and the host.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "identity_sdk/QVLanguage.h"
#include "platform/crypto/TextCipher.h"
#include "platform/foundation/NSURL.h"
#include "platform/hud/ProgressOverlay.h"
#include "tests/sign_in/LoginEntryFixture.h"

namespace signin {
namespace {

using Items = std::map<std::string, std::string>;

// Each row parses one optional query and compares the whole resulting map. Together the rows show
// that parsing as a whole never fails. A malformed part is dropped on its own, a repeated key
// keeps its last good value, and "+" stays a "+" instead of becoming a space.
TEST(ParseQueryString, SplitsDecodesAndNeverFails) {
  struct Row {
    const char* name;
    std::optional<std::string> query;
    Items expected;
  };
  // A raw "=" ends the value at that point, so "t=abc==" gives "abc" and "u=x=y=z" gives "x". An
  // encoded "%3D" is decoded into the value, as the row above it shows.
  const std::vector<Row> rows = {
      {"absent query", std::nullopt, {}},
      {"empty query", "", {}},
      {"two parts", "a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"escapes decoded as UTF-8", "k%C3%A9y=%E0%B8%81%20x", {{"k\xC3\xA9y", "\xE0\xB8\x81 x"}}},
      {"encoded equals and plus", "t=ab%3D%3D&u=%2B", {{"t", "ab=="}, {"u", "+"}}},
      {"plus stays a plus", "t=a+b", {{"t", "a+b"}}},
      {"raw equals ends the value", "t=abc==&u=x=y=z", {{"t", "abc"}, {"u", "x"}}},
      {"later key wins", "a=1&b=2&a=3", {{"a", "3"}, {"b", "2"}}},
      {"keys keep their case", "a=1&A=2", {{"a", "1"}, {"A", "2"}}},
      {"part without equals has the empty value", "flag&a=1", {{"flag", ""}, {"a", "1"}}},
      {"empty parts skipped", "&&a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"only ampersands", "&&&", {}},
      {"empty key kept", "=v&a=", {{"", "v"}, {"a", ""}}},
      {"bad escape in a value skips the part", "a=%zz&b=2", {{"b", "2"}}},
      {"cut escape in a key skips the part", "a%2=1&b=2", {{"b", "2"}}},
      {"escape of invalid UTF-8 skips the part", "a=%FF%FE&b=2", {{"b", "2"}}},
      {"bad part does not replace an earlier good one", "a=1&a=%G0", {{"a", "1"}}},
  };
  for (const auto& row : rows) {
    // Tags any failed expectation with the row's name, so the failing row can be found in the
    // table.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(OrvoIDAuthentication::parseQueryString(row.query), row.expected);
  }
}

// What the identity app sends, per test: a parent token pair of "somchai" from the stand-in,
// encrypted with the command-line tool. The pair is drawn until both encrypted texts hold a "+",
// so that a query that carries them raw shows how "+" is read.
struct AppTokens {
  // The plain tokens as issued; the exchange request is expected to carry this access token.
  identitystub::TokenPair parent;
  std::string access;  // encrypted texts as the tool wrote them
  std::string refresh;
};

// Every byte that may not stand in a query value as data ("+", "/", "=" and "%" included).
std::string encoded(const std::string& text) {
  std::string out;
  // Reading the text as unsigned char keeps bytes above 0x7F non-negative. std::isalnum requires
  // this, and it lets "%02X" print two digits, for example "%E0".
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      // Four bytes: the "%", two hex digits and the terminator that snprintf writes.
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    }
  }
  return out;
}

// Only "=" escaped: "+" and "/" go raw.
std::string equalsEncoded(const std::string& text) {
  std::string out;
  // For example, "ab+/==" becomes "ab+/%3D%3D", which keeps the Base64 "+" and "/" for the parser
  // to handle as they are.
  for (char c : text) out += c == '=' ? std::string("%3D") : std::string(1, c);
  return out;
}

// The search resumes just past the inserted text, at + to.size(). A replacement that contains
// `from` is therefore not rewritten again, and the loop ends. For example, "{A}&{A}" with "x"
// gives "x&x".
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

class HandOverTest : public LoginEntryTest {
 protected:
  // Makes up to 60 draws, each issuing a fresh parent pair and encrypting both tokens. It returns
  // the first draw in which both texts hold a "+". After 60 misses it records a failure but still
  // returns the last draw, so the calling test goes on with texts that may lack a "+".
  AppTokens drawTokens() {
    AppTokens tokens;
    for (int attempt = 0; attempt < 60; ++attempt) {
      tokens.parent = stub_->tokens().issueParentTokens("somchai");
      tokens.access = opensslEncrypt(tokens.parent.accessToken);
      tokens.refresh = opensslEncrypt(tokens.parent.refreshToken);
      if (tokens.access.find('+') != std::string::npos &&
          tokens.refresh.find('+') != std::string::npos) {
        return tokens;
      }
    }
    ADD_FAILURE() << "no token pair whose encrypted texts hold a plus";
    return tokens;
  }
};

// The tool's output is the format the identity app uses: the SDK's own cipher reads it, also
// where the text has padding, and writes the same text.
TEST_F(HandOverTest, TheCommandLineToolsTextsAreTheSwitchFormat) {
  // The inputs cover empty input, less than one 16-byte block, exactly one block (which still adds
  // a whole padding block), a 40-byte text spanning three blocks, and multibyte UTF-8.
  for (const std::string plain :
       {"", "short", "exactly16bytes!!", "0123456789abcdef0123456789abcdef01234567",
        "\xE0\xB8\x81\xE0\xB8\x82 Thai"}) {
    SCOPED_TRACE(plain);
    const std::string tool = opensslEncrypt(plain);
    // The SDK must decrypt the tool's text back to the exact plain bytes.
    EXPECT_EQ(platform::TextCipher::decrypt(tool, OrvoIDAuthentication::kOrvoIDAppSwitchKey),
              plain);
    // Encryption must be deterministic and byte-equal to the tool's output. This only holds if
    // both sides use the same fixed IV and padding.
    EXPECT_EQ(platform::TextCipher::encrypt(plain, OrvoIDAuthentication::kOrvoIDAppSwitchKey),
              tool);
  }
}

// Each row builds a URL from its query template and calls handleOpenURL with the row's source. It
// then checks the return value, one console line, the overlay, the single delegate report (or
// none), and whether exactly one token exchange went out and with which access token.
TEST_F(HandOverTest, AnswersBySourceAndQuery) {
  const AppTokens tokens = drawTokens();
  // 12 plain bytes pad to one 16-byte block, and 16 bytes make 24 Base64 characters whose last two
  // are "=". The assert guards the raw-padding rows below.
  const std::string padded = opensslEncrypt("short-parent");  // 16 bytes: ends in "=="
  ASSERT_EQ(padded.substr(padded.size() - 2), "==");
  // The report for tokens that do not decrypt. It is built from the language table so that it
  // follows the SDK's own text.
  const std::string notFound = "error: " + QVLanguage::get("access_token_not_found", std::nullopt);
  const std::string good = "access_token={A}&refresh_token={R}";

  struct Row {
    const char* name;
    // std::nullopt exercises the absent-source path, which the console prints as "(null)".
    std::optional<std::string> source;
    std::string query;  // {A} {R}: the encrypted tokens fully escaped; {A+} {R+}: only "=" escaped
    bool result;
    // A console line that must be present, whatever else is logged.
    std::string line;
    std::string report;  // what the host heard; "" nothing
    std::optional<std::string>
        sentAccess;  // access token of the exchange request; none: no request
  };
  // In the raw-equals and raw-padding rows, the parser cuts the value at the first raw "=". The
  // trailing text or the padding is lost, yet the access token still decrypts. The padded parent
  // "short-parent" is then sent to the exchange, which answers "Invalid access token". Where the
  // refresh token alone fails to decrypt, the exchange still runs with the access token.
  const std::vector<Row> rows = {
      {"first accepted source", "com.orvotelco.orvoid", good, true, "calling from orvoid app",
       "success", "{parent}"},
      {"second accepted source", "com.zvkm.orvoid", good, true, "calling from orvoid app",
       "success", "{parent}"},
      {"third accepted source", "com.orvotelco.orvoidapp", good, true, "calling from orvoid app",
       "success", "{parent}"},
      {"fourth accepted source", "com.zvkm.orvoidapp", good, true, "calling from orvoid app",
       "success", "{parent}"},
      {"upper-case source", "COM.ORVOTELCO.ORVOID", good, true, "calling from orvoid app",
       "success", "{parent}"},
      {"mixed-case source", "Com.Zvkm.OrvoidApp", good, true, "calling from orvoid app", "success",
       "{parent}"},
      {"source that only begins with an accepted one", "com.orvotelco.orvoid.helper", good, false,
       "calling from com.orvotelco.orvoid.helper", "", std::nullopt},
      {"source that is only the start of an accepted one", "com.orvotelco", good, false,
       "calling from com.orvotelco", "", std::nullopt},
      {"absent source", std::nullopt, good, false, "calling from (null)", "", std::nullopt},
      {"empty source", "", good, false, "calling from ", "", std::nullopt},
      {"look-alike letter (Kelvin sign) in the source", "com.zv\xE2\x84\xAAm.orvoid", good, false,
       "calling from com.zv\xE2\x84\xAAm.orvoid", "", std::nullopt},
      {"source refused before tokens are looked at", "com.example.other", "", false,
       "calling from com.example.other", "", std::nullopt},
      {"raw plus and slash stay as they are", "com.orvotelco.orvoid",
       "access_token={A+}&refresh_token={R+}", true, "calling from orvoid app", "success",
       "{parent}"},
      {"raw equals: the value ends before it", "com.orvotelco.orvoid",
       "access_token={A}=trailing=text&refresh_token={R}", true, "calling from orvoid app",
       "success", "{parent}"},
      {"raw padding dropped still decrypts", "com.orvotelco.orvoid",
       "access_token={padded}&refresh_token={R}", true, "calling from orvoid app",
       "error: Invalid access token", "short-parent"},
      {"encoded padding", "com.orvotelco.orvoid", "access_token={padded%}&refresh_token={R}", true,
       "calling from orvoid app", "error: Invalid access token", "short-parent"},
      {"repeated key: the later value", "com.orvotelco.orvoid",
       "access_token=garbage&refresh_token={R}&access_token={A}", true, "calling from orvoid app",
       "success", "{parent}"},
      {"repeated key: a later bad value wins too", "com.orvotelco.orvoid",
       "access_token={A}&refresh_token={R}&access_token=garbage", true, "calling from orvoid app",
       notFound, std::nullopt},
      {"empty access token", "com.orvotelco.orvoid", "access_token=&refresh_token={R}", false,
       "parent app's access_token/refresh_token is nil", "", std::nullopt},
      {"empty refresh token", "com.orvotelco.orvoid", "access_token={A}&refresh_token=", false,
       "parent app's access_token/refresh_token is nil", "", std::nullopt},
      {"no refresh token", "com.orvotelco.orvoid", "access_token={A}", false,
       "parent app's access_token/refresh_token is nil", "", std::nullopt},
      {"token key without a value", "com.orvotelco.orvoid", "access_token&refresh_token={R}", false,
       "parent app's access_token/refresh_token is nil", "", std::nullopt},
      {"token that is not UTF-8 once decoded", "com.orvotelco.orvoid",
       "access_token=%FF{A}&refresh_token={R}", false,
       "parent app's access_token/refresh_token is nil", "", std::nullopt},
      {"keys compared with case", "com.orvotelco.orvoid", "ACCESS_TOKEN={A}&refresh_token={R}",
       false, "parent app's access_token/refresh_token is nil", "", std::nullopt},
      {"no query at all", "com.orvotelco.orvoid", "", false,
       "parent app's access_token/refresh_token is nil", "", std::nullopt},
      {"tokens that do not decrypt", "com.orvotelco.orvoid",
       "access_token=bm90LWEtdG9rZW4&refresh_token=also-not", true, "calling from orvoid app",
       notFound, std::nullopt},
      {"tokens under another key", "com.orvotelco.orvoid",
       "access_token={otherkey}&refresh_token={R}", true, "calling from orvoid app", notFound,
       std::nullopt},
      {"only the refresh token does not decrypt: the exchange still runs", "com.orvotelco.orvoid",
       "access_token={A}&refresh_token=not-a-token", true, "calling from orvoid app", "success",
       "{parent}"},
  };

  // The real access token encrypted under a different key text. It is well-formed Base64 that does
  // not decrypt under the switch key.
  const std::string otherKey = opensslEncrypt(tokens.parent.accessToken, "another-key-text");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string query = row.query;
    // Fills each placeholder with this test's encrypted texts, escaped as the placeholder demands;
    // "{padded}" goes in raw, "=" included.
    replaceAll(query, "{A+}", equalsEncoded(tokens.access));
    replaceAll(query, "{R+}", equalsEncoded(tokens.refresh));
    replaceAll(query, "{A}", encoded(tokens.access));
    replaceAll(query, "{R}", encoded(tokens.refresh));
    replaceAll(query, "{padded%}", encoded(padded));
    replaceAll(query, "{padded}", padded);
    replaceAll(query, "{otherkey}", encoded(otherKey));
    // An empty query yields a URL with no "?" at all, which is what the "no query at all" row
    // tests.
    const std::string text = "links.halvane.example://answer" + (query.empty() ? "" : "?" + query);
    auto url = platform::NSURL::URLWithString(text);
    // Stops this row if the text does not form a URL, since url is dereferenced below.
    ASSERT_TRUE(url) << text;

    // Resets per-row state so that reports, console lines, recorded requests and overlay counters
    // start empty for every row.
    host_->reports.clear();
    console_->clear();
    stub_->clearRequests();
    platform::ProgressOverlay::reset();

    const bool result = sdk()->handleOpenURL(*url, row.source);
    EXPECT_EQ(result, row.result);
    EXPECT_TRUE(console_->contains(row.line)) << "console lacks: " << row.line;
    // A refusal must neither log the accepted-source line nor show the overlay. An acceptance
    // shows it exactly once, with the gradient mask.
    if (!row.result) {
      EXPECT_FALSE(console_->contains("calling from orvoid app"));
      EXPECT_EQ(platform::ProgressOverlay::timesShown(), 0u) << "overlay shown for a refusal";
    } else {
      EXPECT_EQ(platform::ProgressOverlay::timesShown(), 1u);
      EXPECT_EQ(platform::ProgressOverlay::defaultMaskType(),
                platform::ProgressOverlayMaskType::Gradient);
    }

    // Waits for the asynchronous report only where one is expected. settle() then gives any
    // further report time to arrive, so a second or unexpected one shows in the comparison.
    if (!row.report.empty()) {
      EXPECT_TRUE(pumpUntil([&] { return !host_->reports.empty(); })) << "the host heard nothing";
    }
    settle();
    const std::vector<std::string> expectedReports =
        row.report.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.report};
    EXPECT_EQ(host_->reports, expectedReports);
    EXPECT_FALSE(platform::ProgressOverlay::isVisible()) << "overlay left up";
    if (row.report == "success") {
      EXPECT_TRUE(host_->profile.contains("data"));
    }

    // The exchange goes out as a form POST whose access_token is the decrypted parent token, with
    // the client-credentials grant.
    const auto exchanges = stub_->requestsTo("POST", "/rest/oauth2app/token");
    if (!row.sentAccess) {
      EXPECT_TRUE(exchanges.empty()) << "an exchange went out";
    } else {
      ASSERT_EQ(exchanges.size(), 1u);
      std::string expected = *row.sentAccess;
      // "{parent}" stands for the drawn pair's plain access token. Other expected values, such as
      // "short-parent", are compared as written.
      replaceAll(expected, "{parent}", tokens.parent.accessToken);
      EXPECT_EQ(exchanges[0].form()["access_token"], expected);
      EXPECT_EQ(exchanges[0].form()["grant_type"], "client_credentials");
    }
  }
}

// An accepted answer keeps the overlay up until the exchange answers; the result comes first.
TEST_F(HandOverTest, OverlayStaysUpUntilTheExchangeAnswers) {
  // The exchange is scripted to refuse, so the flow ends in an error report after the overlay has
  // been up.
  const AppTokens tokens = drawTokens();
  stub_->script("POST", "/rest/oauth2app/token",
                identitystub::StubReply::json({{"error", {{"message", "Refused"}}}}));
  // Only the query matters here; the URL's scheme and host play no part in the check.
  auto url = platform::NSURL::URLWithString("x-host://?access_token=" + encoded(tokens.access) +
                                            "&refresh_token=" + encoded(tokens.refresh));
  ASSERT_TRUE(url);
  platform::ProgressOverlay::show();  // already up: shown again it stays the one showing
  EXPECT_TRUE(sdk()->handleOpenURL(*url, std::string("com.zvkm.orvoid")));
  EXPECT_TRUE(platform::ProgressOverlay::isVisible());
  EXPECT_EQ(platform::ProgressOverlay::timesShown(), 1u);
  // handleOpenURL returns before the exchange answers, so nothing has been reported yet.
  EXPECT_TRUE(host_->reports.empty());
  ASSERT_TRUE(pumpUntil([&] { return !host_->reports.empty(); }));
  // The service's own error message is passed to the host unchanged.
  EXPECT_EQ(host_->reports, std::vector<std::string>{"error: Refused"});
  EXPECT_FALSE(platform::ProgressOverlay::isVisible());
}

}  // namespace
}  // namespace signin
