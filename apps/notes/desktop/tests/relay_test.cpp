/*
 * Pins down which relay addresses are accepted, how they are stored in relay.json, and which URLs
 * and content security policy are derived from them. Input goes through check_relay_url, which
 * either returns a normalised address or an error quoting the input, and the configuration tests
 * show the same rules applied on saving and loading. Plain http needs both the allow flag and a
 * host that is_lan_host accepts. The policy tests then build the expected text around the relay
 * address and compare it in full.
 */
#include "app_notes_lib/relay.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app_notes_lib/config.h"

using namespace app_notes_lib::relay;
namespace fs = std::filesystem;

namespace {

// Folds the accepted address and the error text into one string, so a table row needs a single
// expected value for either outcome.
std::string check(std::string_view input, bool allow) {
  auto r = check_relay_url(input, allow);
  return r ? *r : r.error().to_string();
}

const std::string kHttpNotAllowed =
    "plain http:// is allowed only for a server on your local network, with \u201cAllow http\u201d on";
std::string not_https(std::string_view quoted) { return "not an https:// URL: " + std::string(quoted); }
std::string not_server(std::string_view quoted) {
  return "enter only the server address (https://host[:port]), without a path, user, query or fragment: " +
         std::string(quoted);
}

TEST(Relay, AddressRules) {
  struct Case { std::string input; bool allow; std::string want; };
  // 63 characters is the longest label DNS allows, so the pair sits on either side of that limit.
  const std::string label63(63, 'a'), label64(64, 'a');
  // 63 + 1 + 63 + 1 + 63 + 1 + 62 makes 254 characters, one more than a host name may have.
  // Dropping the first character with substr(1) gives the longest accepted name, 253.
  const std::string host254 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                              std::string(62, 'd');
  const Case cases[] = {
      {"  HTTPS://Relay.Lan/ \t", false, "https://relay.lan"},
      {"\u3000https://relay.lan\u00a0", false, "https://relay.lan"},
      {"https://relay.lan:0443", false, "https://relay.lan:0443"},
      {"https://relay.lan:65535", false, "https://relay.lan:65535"},
      {"https://relay.lan:0", false, not_server("\"https://relay.lan:0\"")},
      {"https://relay.lan:65536", false, not_server("\"https://relay.lan:65536\"")},
      {"https://relay.lan:", false, not_server("\"https://relay.lan:\"")},
      {"https://relay.lan:44a", false, not_server("\"https://relay.lan:44a\"")},
      {"https://relay.lan:000443", false, not_server("\"https://relay.lan:000443\"")},
      {"relay.lan", false, not_https("\"relay.lan\"")},
      {"ftp://relay.lan", false, not_https("\"ftp://relay.lan\"")},
      {"", false, not_https("\"\"")},
      {"say \"hi\"\\\x01\t", false, not_https("\"say \\\"hi\\\"\\\\\\u{1}\"")},
      {"https://relay.lan/notes", false, not_server("\"https://relay.lan/notes\"")},
      {"https://relay.lan//", false, not_server("\"https://relay.lan//\"")},
      {"https://", false, not_server("\"https://\"")},
      {"https:///", false, not_server("\"https:///\"")},
      {"https://me@relay.lan", false, not_server("\"https://me@relay.lan\"")},
      {"https://relay.lan?x", false, not_server("\"https://relay.lan?x\"")},
      {"https://relay.lan#x", false, not_server("\"https://relay.lan#x\"")},
      {"https://relay\\lan", false, not_server("\"https://relay\\\\lan\"")},
      {"https://relay lan", false, not_server("\"https://relay lan\"")},
      {"https://relay\nlan", false, not_server("\"https://relay\\nlan\"")},
      {"https://[fd00::1]:8443", false, "https://[fd00::1]:8443"},
      {"https://[FD00::1]", false, "https://[fd00::1]"},
      {"https://fd00::1", false, not_server("\"https://fd00::1\"")},
      {"https://[fd00::1]x", false, not_server("\"https://[fd00::1]x\"")},
      {"https://[fd00::1", false, not_server("\"https://[fd00::1\"")},
      {"https://[relay.lan]", false, not_server("\"https://[relay.lan]\"")},
      {"https://-relay.lan", false, not_server("\"https://-relay.lan\"")},
      {"https://relay-.lan", false, not_server("\"https://relay-.lan\"")},
      {"https://relay..lan", false, not_server("\"https://relay..lan\"")},
      {"https://relay.lan.", false, not_server("\"https://relay.lan.\"")},
      {"https://re_lay.lan", false, not_server("\"https://re_lay.lan\"")},
      {"https://r\u00e9lay.lan", false, not_server("\"https://r\u00e9lay.lan\"")},
      {"https://" + label63 + ".lan", false, "https://" + label63 + ".lan"},
      {"https://" + label64 + ".lan", false, not_server("\"https://" + label64 + ".lan\"")},
      {"https://" + host254, false, not_server("\"https://" + host254 + "\"")},
      {"https://" + host254.substr(1), false, "https://" + host254.substr(1)},
      {"http://192.168.1.20:8080", true, "http://192.168.1.20:8080"},
      {"http://192.168.1.20:8080", false, kHttpNotAllowed},
      {"https://203.0.113.7", false, "https://203.0.113.7"},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.input, c.allow), c.want) << c.input;
  // C1 controls (U+0080 to U+009F) are refused like C0 ones.
  auto c1 = check_relay_url("https://relay\u0085lan", false);
  ASSERT_FALSE(c1);
  // Only the kind is compared here, so the escaped form of the control character in the message is
  // left open.
  EXPECT_EQ(c1.error().kind(), RelayError::Kind::NotServerAddress);
}

TEST(Relay, LocalNetworkHosts) {
  // The private 172 range runs from 172.16 to 172.31, so both of its ends are listed, and the next
  // loop takes 172.15 and 172.32 just outside. A name without dots such as "nas" counts as local,
  // as do names ending in the listed local suffixes.
  for (std::string_view host : {"10.1.2.3", "172.31.0.1", "172.16.0.1", "169.254.9.9", "127.0.0.1", "192.168.0.1",
                                "[::1]", "[fe80::1]", "[fd12::5]", "[fc00::]", "localhost", "nas", "nas.local",
                                "x.lan", "x.home.arpa", "x.internal", "x.localhost"}) {
    EXPECT_TRUE(is_lan_host(host)) << host;
    EXPECT_EQ(check("http://" + std::string(host), true), "http://" + std::string(host));
  }
  // Near misses: the short form "127.1" is not expanded to an address, an IPv4 address wrapped in
  // IPv6 is not unwrapped, and "lan.example" has "lan" at the wrong end. All are well-formed
  // hosts, so the refusal is about http and not about the address.
  for (std::string_view host : {"172.32.0.1", "172.15.0.1", "203.0.113.7", "127.1", "1.2.3.4.5", "256.1.1.1",
                                "[2001:db8::1]", "[::ffff:192.168.1.1]", "relay.example", "lan.example"}) {
    EXPECT_FALSE(is_lan_host(host)) << host;
    EXPECT_EQ(check("http://" + std::string(host), true), kHttpNotAllowed) << host;
  }
  EXPECT_FALSE(is_lan_host(""));
  // Brackets alone do not make a host local; the text inside must parse as an IPv6 address.
  EXPECT_FALSE(is_lan_host("[nonsense]"));
}

TEST(Relay, Endpoints) {
  EXPECT_EQ(ws_url("https://relay.lan:8443"), "wss://relay.lan:8443/api/notes/ws");
  EXPECT_EQ(ws_url("http://nas:8080"), "ws://nas:8080/api/notes/ws");
  // Only https leads to wss. A text without a scheme is taken as the host and gets ws.
  EXPECT_EQ(ws_url("relay"), "ws://relay/api/notes/ws");
  EXPECT_EQ((RelayConfig{"http://nas:8080", true}).info(),
            "{\"url\":\"http://nas:8080\",\"allowHttp\":true,\"wsUrl\":\"ws://nas:8080/api/notes/ws\","
            "\"webBase\":\"http://nas:8080/notes/\",\"defaultUrl\":\"https://relay.velkora.app\"}");
}

// Gives each test a relay.json location named after the process id, so parallel test processes do
// not collide. SetUp only removes the directory and does not create it, which is what lets a test
// begin with no file; write() creates it on demand.
struct Folder : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("relay-" + std::to_string(::getpid()));
  void SetUp() override { fs::remove_all(dir); }
  void TearDown() override { fs::remove_all(dir); }
  void write(std::string_view text) {
    fs::create_directories(dir);
    std::ofstream(dir / "relay.json") << text;
  }
  std::string read() {
    std::stringstream s;
    s << std::ifstream(dir / "relay.json").rdbuf();
    return s.str();
  }
};

TEST_F(Folder, LoadFallsBackToTheDefault) {
  const RelayConfig def = RelayConfig::default_();
  EXPECT_EQ(def, (RelayConfig{"https://relay.velkora.app", false}));
  EXPECT_EQ(RelayConfig::load(dir), def);  // missing
  struct Case { const char* text; RelayConfig want; };
  // Unknown keys are ignored and the address is normalised on loading as well. Anything else out
  // of order gives the complete default, not a partial result: http without the flag, a repeated
  // "url", or a flag of the wrong type even though the https address beside it is valid.
  const Case cases[] = {
      {R"({"url": "HTTPS://Relay.Lan/", "extra": [1]})", {"https://relay.lan", false}},
      {R"({"url": "http://nas:8080", "allowHttp": true})", {"http://nas:8080", true}},
      {R"({"url": "http://nas:8080", "allowHttp": false})", def},
      {R"({"url": "http://nas:8080"})", def},
      {R"({"url": "https://a.lan", "url": "https://b.lan"})", def},
      {R"({"allowHttp": true})", def},
      {R"({"url": 5})", def},
      {R"({"url": "https://a.lan", "allowHttp": "yes"})", def},
      {R"({"url": "https://a.lan/x"})", def},
      {"{\"url\": ", def},
      {"[]", def},
  };
  for (const Case& c : cases) {
    write(c.text);
    EXPECT_EQ(RelayConfig::load(dir), c.want) << c.text;
  }
}

TEST_F(Folder, SaveWritesPrettyJson) {
  // The target directory does not exist yet, so saving has to create it, and the returned value is
  // the normalised address rather than the typed one.
  auto saved = RelayConfig::save(dir / "deeper", " http://NAS:8080/ ", true);
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(*saved, (RelayConfig{"http://nas:8080", true}));
  // read() looks in dir, so dir has to follow the file to its subdirectory.
  dir /= "deeper";
  EXPECT_EQ(read(), "{\n  \"url\": \"http://nas:8080\",\n  \"allowHttp\": true\n}");
  EXPECT_EQ(RelayConfig::load(dir), *saved);

  auto refused = RelayConfig::save(dir, "http://relay.example", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), kHttpNotAllowed);
  // A refused address leaves the earlier file byte for byte as it was.
  EXPECT_EQ(read(), "{\n  \"url\": \"http://nas:8080\",\n  \"allowHttp\": true\n}");

  // A regular file used as a parent directory makes creation fail, which gives an I/O error
  // although the address itself is valid.
  fs::path blocked = dir / "file";
  std::ofstream(blocked) << "x";
  auto io = RelayConfig::save(blocked / "sub", "https://relay.lan", false);
  ASSERT_FALSE(io);
  EXPECT_TRUE(io.error().is_io());
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(io.error().to_string().rfind("i/o error: ", 0), 0u) << io.error().to_string();
}

constexpr std::string_view kSelf =
    "'self' ipc: http://ipc.localhost app: http://app.localhost asset: http://asset.localhost";

// Builds the full expected policy, in which only connect-src varies. The caller must pass the
// complete source list, including the kSelf part, because nothing is added to it here.
std::string policy_of(std::string_view connect) {
  std::string self(kSelf);
  return "default-src " + self + "; connect-src " + std::string(connect) + "; script-src " + self +
         " 'wasm-unsafe-eval'; style-src " + self + " 'unsafe-inline'; img-src " + self +
         " blob: data:; media-src " + self + " blob: data:; font-src " + self + " data:; worker-src " + self +
         " blob:; frame-src 'none'; object-src 'none'; base-uri 'self'; form-action 'none'";
}

TEST(Policy, Golden) {
  // These sources follow the relay pair whatever the relay is; an additional AI origin comes after
  // them, at the very end.
  const std::string tail =
      " https://report.velkora.app/api/report https://api.anthropic.com https://api.openai.com http://localhost:* "
      "http://127.0.0.1:*";
  const std::string def = policy_of(std::string(kSelf) + " wss://relay.velkora.app https://relay.velkora.app" + tail);
  EXPECT_EQ(csp("https://relay.velkora.app", std::nullopt), def);
  EXPECT_EQ(policy_header(def), def);
  // An http relay gives a ws source in place of wss, and the port is carried into both entries.
  EXPECT_EQ(csp("http://192.168.1.20:8080", std::nullopt),
            policy_of(std::string(kSelf) + " ws://192.168.1.20:8080 http://192.168.1.20:8080" + tail));
  EXPECT_EQ(csp("https://relay.velkora.app", std::string_view("https://ai.example:8443")),
            policy_of(std::string(kSelf) + " wss://relay.velkora.app https://relay.velkora.app" + tail +
                      " https://ai.example:8443"));
  // Fourteen connect sources with the default relay.
  std::string connect = std::string(kSelf) + " wss://relay.velkora.app https://relay.velkora.app" + tail;
  // Counting spaces and adding one gives the number of sources: 7 in kSelf, 2 for the relay and 5
  // in the tail.
  EXPECT_EQ(std::count(connect.begin(), connect.end(), ' ') + 1, 14);

  // A text that is no header value never leaves the page without a policy.
  EXPECT_TRUE(valid_header_value("a\tb"));
  EXPECT_FALSE(valid_header_value("a\nb"));
  EXPECT_FALSE(valid_header_value("a\x7f"));
  // The CR and LF would end the header and start another, so the default policy is sent in place
  // of the whole text.
  EXPECT_EQ(policy_header(csp("https://x\r\nX-Evil: 1", std::nullopt)), def);
}

}  // namespace
