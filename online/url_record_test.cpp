#include "online/url_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ParseCase {
    const char* text;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    uint32_t port;
    const char* path;
    const char* query;
    const char* composed;  // Compose() of the parsed record
};

const ParseCase kParseCases[] = {
    {"pologin://", "pologin", "", "", "", 0, "", "", "pologin://"},
    {"http://example.com", "http", "", "", "example.com", 0, "", "", "http://example.com"},
    {"example.com:8080/list?page=2&q=x", "", "", "", "example.com", 8080, "/list", "?page=2&q=x",
     "http://example.com:8080/list?page=2&q=x"},
    {"https://bob:secret@host.net:443/a/b/c.cdp", "https", "bob", "secret", "host.net", 443,
     "/a/b/c.cdp", "", "https://bob:secret@host.net:443/a/b/c.cdp"},
    {"ftp://alice@files.net/pub", "ftp", "alice", "", "files.net", 0, "/pub", "",
     "ftp://alice@files.net/pub"},
    // The password runs to the at sign, colons included.
    {"ftp://u:p:q@h", "ftp", "u", "p:q", "h", 0, "", "", "ftp://u:p:q@h"},
    // An at sign after the path start is no user part.
    {"http://host/path@x", "http", "", "", "host", 0, "/path@x", "", "http://host/path@x"},
    {"http://host:81?mail=a@b", "http", "", "", "host", 81, "", "?mail=a@b",
     "http://host:81?mail=a@b"},
    // A query straight after the host stays the query.
    {"http://example.com?id=1", "http", "", "", "example.com", 0, "", "?id=1",
     "http://example.com?id=1"},
    // A colon without digits gives port 0; what follows the digits is the path.
    {"http://host:/p", "http", "", "", "host", 0, "/p", "", "http://host/p"},
    {"http://host:12ab", "http", "", "", "host", 12, "ab", "", "http://host:12ab"},
    // A port past 32 bits is no port.
    {"http://host:99999999999/p", "http", "", "", "host", 0, "/p", "", "http://host/p"},
    {"http://host:4294967295", "http", "", "", "host", 4294967295u, "", "",
     "http://host:4294967295"},
    // A colon not followed by two slashes is no scheme.
    {"mailto:someone", "", "", "", "mailto", 0, "someone", "", "http://mailtosomeone"},
    {"/just/a/path?x", "", "", "", "", 0, "/just/a/path", "?x", "http:///just/a/path?x"},
    {"", "", "", "", "", 0, "", "", "http://"},
    // Only the first query mark splits; the rest belongs to the query.
    {"http://h/p?a?b", "http", "", "", "h", 0, "/p", "?a?b", "http://h/p?a?b"},
};

TEST(URLRecordTest, ParsesAndComposesEachForm) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.text);
        URLRecord r;
        r.Parse(c.text);
        EXPECT_EQ(r.scheme, c.scheme);
        EXPECT_EQ(r.user, c.user);
        EXPECT_EQ(r.password, c.password);
        EXPECT_EQ(r.host, c.host);
        EXPECT_EQ(r.port, c.port);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.query, c.query);
        EXPECT_EQ(r.Compose().str(), c.composed);
        EXPECT_EQ(r.IsValid(), !std::string(c.scheme).empty() && !std::string(c.host).empty());
    }
}

TEST(URLRecordTest, ParseClearsWhatAnEarlierParseLeft) {
    URLRecord r;
    r.Parse("https://u:p@h:1/p?q");
    r.Parse("pologin://");
    URLRecord expected;
    expected.scheme = "pologin";
    EXPECT_EQ(r, expected);
    EXPECT_FALSE(r.IsValid());
}

TEST(URLRecordTest, ComposeWritesUserWithoutColonWhenPasswordIsEmpty) {
    URLRecord r;
    r.SetUser("guest");
    r.SetHost("h");
    r.port = 21;
    EXPECT_EQ(r.Compose().str(), "http://guest@h:21");
    r.SetPassword("pw");
    EXPECT_EQ(r.Compose().str(), "http://guest:pw@h:21");
}

TEST(URLRecordTest, LongPartsAreCutToTheirFields) {
    const std::string longScheme(40, 's'), longUser(70, 'u'), longPassword(70, 'p'),
        longHost(200, 'h'), longPath = "/" + std::string(300, 'd'),
                            longQuery = "?" + std::string(600, 'q');
    URLRecord r;
    r.Parse(longScheme + "://" + longUser + ":" + longPassword + "@" + longHost + ":80" + longPath +
            longQuery);
    EXPECT_EQ(r.scheme, longScheme.substr(0, URLRecord::kSchemeMax));
    EXPECT_EQ(r.user, longUser.substr(0, URLRecord::kUserMax));
    EXPECT_EQ(r.password, longPassword.substr(0, URLRecord::kPasswordMax));
    EXPECT_EQ(r.host, longHost.substr(0, URLRecord::kHostMax));
    EXPECT_EQ(r.port, 80u);
    EXPECT_EQ(r.path, longPath.substr(0, URLRecord::kPathMax));
    EXPECT_EQ(r.query, longQuery.substr(0, URLRecord::kQueryMax));

    URLRecord s;
    s.SetHost(longHost);
    EXPECT_EQ(s.host.size(), 127u);
}

}  // namespace
