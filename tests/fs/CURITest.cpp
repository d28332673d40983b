#include "qo/fs/CURI.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qo/core/CBadPathError.h"
#include "qo/core/CInvalidArgError.h"
#include "qo/core/CURIIncompatibleError.h"
#include "qo/core/CURIMalformedError.h"
#include "qo/fs/CURISelector.h"
#include "qo/fs/CUnixPathTraits.h"
#include "qo/fs/CWindowsPathTraits.h"
#include "qo/fs/TPathImpl.h"

using namespace qo;

namespace {

using WinPath = TPathImpl<CWindowsPathTraits>;
using UnixPath = TPathImpl<CUnixPathTraits>;

// Shows a text with every unit outside printable ASCII as \uXXXX.
std::string show(String const& text) {
  std::string out;
  for (char16_t c : text.str()) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
      out += buffer;
    }
  }
  return out;
}

// Runs check on every (input, expected) row, tracing the input.
template <class F>
void forEach(std::initializer_list<std::pair<char16_t const*, char16_t const*>> rows, F check) {
  for (auto const& row : rows) {
    SCOPED_TRACE(show(row.first));
    check(String(row.first), String(row.second));
  }
}

// "-" stands for an absent component in the tables below.
String opt(TConstOptRef<String> value) { return value ? *value : String(u"-"); }

}  // namespace

TEST(CURITest, ParsesComponents) {
  struct Case {
    char16_t const *text, *scheme, *userName, *userAuthInfo, *host;
    long long port;
    char16_t const *path, *query, *fragment;
  };
  Case const cases[] = {
      {u"http://example.com/a/b?x=1#top", u"http", u"-", u"-", u"example.com", -1, u"/a/b", u"x=1", u"top"},
      {u"HTTP://User:Pw@Example.COM:8080/Path/A%20B", u"http", u"User", u"Pw", u"example.com", 8080, u"/Path/A B", u"-",
       u"-"},
      {u"file:///c:/Data/x.txt", u"file", u"-", u"-", u"", -1, u"/c:/Data/x.txt", u"-", u"-"},
      {u"file://server/share/dir", u"file", u"-", u"-", u"server", -1, u"/share/dir", u"-", u"-"},
      {u"file:////server/share", u"file", u"-", u"-", u"", -1, u"//server/share", u"-", u"-"},
      {u"smb://dom%3Buser:p%40ss:word@nas/backup", u"smb", u"dom;user", u"p@ss:word", u"nas", -1, u"/backup", u"-", u"-"},
      {u"http://@h/", u"http", u"", u"-", u"h", -1, u"/", u"-", u"-"},
      {u"http://:@h/", u"http", u"", u"", u"h", -1, u"/", u"-", u"-"},
      {u"http://h/?", u"http", u"-", u"-", u"h", -1, u"/", u"", u"-"},
      {u"http://h/#", u"http", u"-", u"-", u"h", -1, u"/", u"-", u""},
      {u"http://h/a?b#c?d#e", u"http", u"-", u"-", u"h", -1, u"/a", u"b", u"c?d#e"},
      {u"http://h/a#b?c", u"http", u"-", u"-", u"h", -1, u"/a", u"-", u"b?c"},
      {u"http://[FE80::1]:443/", u"http", u"-", u"-", u"fe80::1", 443, u"/", u"-", u"-"},
      {u"http://[fe80::1%25Eth0]/", u"http", u"-", u"-", u"fe80::1%eth0", -1, u"/", u"-", u"-"},
      {u"http://[v7.Ab:c]/", u"http", u"-", u"-", u"[v7.ab:c]", -1, u"/", u"-", u"-"},
      {u"http://h:0/", u"http", u"-", u"-", u"h", 0, u"/", u"-", u"-"},
      {u"http://h:999999999999999999/", u"http", u"-", u"-", u"h", 999999999999999999LL, u"/", u"-", u"-"},
      {u"mailto:someone@example.com", u"mailto", u"-", u"-", u"-", -1, u"someone@example.com", u"-", u"-"},
      {u"urn:a:b", u"urn", u"-", u"-", u"-", -1, u"a:b", u"-", u"-"},
      {u"a/b:c", u"", u"-", u"-", u"-", -1, u"a/b:c", u"-", u"-"},
      {u"//host", u"", u"-", u"-", u"host", -1, u"/", u"-", u"-"}, {u"?q", u"", u"-", u"-", u"-", -1, u"", u"q", u"-"},
      {u"", u"", u"-", u"-", u"-", -1, u"", u"-", u"-"}, {u"x:%2F/y", u"x", u"-", u"-", u"-", -1, u"//y", u"-", u"-"},
      {u"file:///c:/caf%C3%A9/%F0%90%8D%88", u"file", u"-", u"-", u"", -1, u"/c:/caf\u00E9/\U00010348", u"-", u"-"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(show(c.text));
    CURI uri{String(c.text)};
    EXPECT_EQ(uri.getScheme(), String(c.scheme));
    EXPECT_EQ(uri.hasScheme(), *c.scheme != 0);
    EXPECT_EQ(opt(uri.getUserNameOptRef()), String(c.userName));
    EXPECT_EQ(opt(uri.getUserAuthInfoOptRef()), String(c.userAuthInfo));
    EXPECT_EQ(opt(uri.getHostOptRef()), String(c.host));
    EXPECT_EQ(uri.hasAuthority(), uri.hasHost());
    EXPECT_EQ(uri.getPort(), c.port);
    EXPECT_EQ(uri.hasPort(), c.port >= 0);
    EXPECT_EQ(uri.getPath(), String(c.path));
    EXPECT_EQ(opt(uri.getEscapedUnicodeQueryOptRef()), String(c.query));
    EXPECT_EQ(opt(uri.getFragmentOptRef()), String(c.fragment));
  }
}

TEST(CURITest, AuthorityWithoutPathGetsSlash) {
  for (char16_t const* text : {u"http://a", u"http://a?q", u"http://a#f", u"file://", u"//a:1"}) {
    SCOPED_TRACE(show(text));
    EXPECT_EQ(CURI(String(text)).getPath(), String(u"/"));
  }
  EXPECT_EQ(CURI(u"http", u"", nil, nil, String(u"h")).getPath(), String(u"/"));
  EXPECT_EQ(CURI(u"http", u"", nil, nil, String(u"h")).toString(), String(u"http://h/"));
}

TEST(CURITest, RefusesMalformedText) {
  forEach({
      {u"http://[::1/x", u"Missing closing bracket of an IP literal host."},
      {u"http://[::1", u"Missing closing bracket of an IP literal host."},
      {u"http://[::1]x/", u"Unexpected character after an IP literal host."},
      {u"http://[::1]]/", u"Unexpected character after an IP literal host."},
      {u"http://[::1]@h/", u"Invalid character in user information."},
      {u"http://a]@h/", u"Invalid character in user information."}, {u"http://[zz::1]/", u"Invalid IPv6 address."},
      {u"http://[1:2:3:4:5:6:7:8:9]/", u"Invalid IPv6 address."}, {u"http://[]/", u"Invalid IPv6 address."},
      {u"http://[fe80::1%eth0]/", u"Invalid IPv6 zone."}, {u"http://[fe80::1%25]/", u"Invalid IPv6 zone."},
      {u"http://[v1.]/", u"Invalid IP literal host."}, {u"http://[vz.a]/", u"Invalid IP literal host."},
      {u"http://h:8a/", u"The port is not a decimal number."}, {u"http://h:-1/", u"The port is not a decimal number."},
      {u"http://h:/", u"The port is not a decimal number."}, {u"http://h: 80/", u"The port is not a decimal number."},
      {u"http://h:80:81/", u"The port is not a decimal number."},
      {u"http://h:1234567890123456789/", u"The port is not a decimal number."},
      {u"http://[::1]:x/", u"The port is not a decimal number."}, {u"http://a]b/", u"Invalid character in host."},
      {u"1http://h/", u"Invalid scheme."}, {u":x", u"Invalid scheme."}, {u"ht tp://h/", u"Invalid scheme."},
  }, [&](String const& text, String const& reason) {
    try {
      CURI uri{text};
      ADD_FAILURE() << "parsed: " << uri;
    } catch (CURIMalformedError const& e) {
      EXPECT_EQ(e.getMessage(), String(u"Malformed URI"));
      EXPECT_EQ(e.getParams().lookup(u"uri"), text);
      EXPECT_EQ(e.getParams().lookup(u"reason"), reason);
    }
  });
}

TEST(CURITest, PartsConstructorChecksLikeTheParser) {
  try {
    CURI(u"file", u"c:/x", nil, nil, String());
    ADD_FAILURE();
  } catch (CURIMalformedError const& e) {
    EXPECT_EQ(e.getParams().lookup(u"reason"),
              String(u"When an authority component is specified, then the path must start with a slash."));
  }
  EXPECT_THROW(CURI(u"1x", u"/"), CURIMalformedError);
  EXPECT_THROW(CURI(u"http", u"/", nil, nil, String(u"a:b")), CURIMalformedError);
  EXPECT_THROW(CURI(u"http", u"/", nil, nil, String(u"[v1")), CURIMalformedError);
  // An authority part alone implies the authority with an empty host.
  CURI portOnly(u"http", u"/", nil, nil, nil, 8080);
  EXPECT_TRUE(portOnly.hasAuthority());
  EXPECT_EQ(opt(portOnly.getHostOptRef()), String(u""));
  CURI passwordOnly(u"ftp", u"/", nil, String(u"pw"), String(u"h"));
  EXPECT_EQ(opt(passwordOnly.getUserNameOptRef()), String(u""));
  EXPECT_EQ(passwordOnly.toString(), String(u"ftp://:pw@h/"));
  CURI full(u"HTTP", u"/a b", String(u"u"), nil, String(u"WWW.X.ORG"), 81, String(u"k=%c3%a9"), String(u"f"));
  EXPECT_EQ(full, CURI(u"http://u@www.x.org:81/a%20b?k=%C3%A9#f"));
}

TEST(CURITest, EscapesCharacters) {
  struct Case { std::u16string text; bool keepNonASCII; char16_t const* extraAllowed; char16_t const* expected; };
  Case const cases[] = {
      {u" ", false, u"", u"%20"}, {u"\u00E9", false, u"", u"%C3%A9"}, {u"\u00E9", true, u"", u"\u00E9"},
      {u"!$&'()*+,;=", false, u"", u"%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
      {u"!$&'()*+,;=", false, u"!$&'()*+,;=", u"!$&'()*+,;="}, {u":/?#[]@", false, u"", u"%3A%2F%3F%23%5B%5D%40"},
      {u":/?#[]@", false, u":/?#[]@", u":/?#[]@"}, {u"a;b=c", false, u";", u"a;b%3Dc"},
      {u"AZaz09-._~", false, u"", u"AZaz09-._~"}, {u"%\"<>\\^`{|}", false, u"%\"<>", u"%25%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {std::u16string(u"\u0000\u0001\u001F\u007F", 4), false, u"", u"%00%01%1F%7F"},
      {u"\u07FF\u0800\uFFFF", false, u"", u"%DF%BF%E0%A0%80%EF%BF%BF"}, {u"\U00010348", false, u"", u"%F0%90%8D%88"},
      {u"\U0010FFFF", false, u"", u"%F4%8F%BF%BF"}, {u"\U00010348", true, u"", u"\U00010348"},
      {std::u16string(1, u'\xD800'), false, u"", u"%ED%A0%80"},
      {std::u16string(1, u'\xDFFF') + u"x", false, u"", u"%ED%BF%BFx"}, {u"", false, u"", u""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(show(String(c.text)));
    EXPECT_EQ(CURI::escape(String(c.text), c.keepNonASCII, c.extraAllowed), String(c.expected));
  }
  String onlyNonASCII(u"x");
  CURI::escapeAndAppend(onlyNonASCII, u"a b%\u00E9", true, String(), true);
  EXPECT_EQ(onlyNonASCII, String(u"xa b%%C3%A9"));
}

TEST(CURITest, UnescapesText) {
  struct Case { char16_t const* text; std::u16string expected; };
  Case const cases[] = {
      {u"%41%42c", u"ABc"}, {u"%c3%a9", u"\u00E9"}, {u"a%20b%2Fc", u"a b/c"}, {u"%F0%90%8D%88", u"\U00010348"},
      {u"%zz%4", u"%zz%4"}, {u"%", u"%"}, {u"100%", u"100%"}, {u"%FF%41", u"\u00FFA"},  // no UTF-8: Latin-1
      {u"%C3", u"\u00C3"},  // truncated sequence
      {u"%C0%80", u"\u00C0\u0080"},  // overlong form
      {u"%F4%90%80%80", u"\u00F4\u0090\u0080\u0080"},  // above U+10FFFF
      {u"%ED%A0%80", std::u16string(1, u'\xD800')}, {u"%ED%A0%80%ED%B0%80", u"\U00010000"},
      {u"\u00E9%C3%A9", u"\u00E9\u00E9"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(show(c.text));
    EXPECT_EQ(CURI::unescape(c.text), String(c.expected));
  }
}

TEST(CURITest, UnescapeInvertsEscapeOnRandomText) {
  std::mt19937 random(12345);
  char16_t const alphabet[] = u"aZ0-._~ %:/?#[]@!$&'()*+,;=\"<>\\\u0001\u007F\u00E9\u20AC\xD800\xDBFF\xDC00\xDFFF";
  for (int round = 0; round < 2000; ++round) {
    std::u16string text;
    int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) text += alphabet[random() % (sizeof alphabet / sizeof alphabet[0] - 1)];
    bool keep = random() % 2 == 0;
    String extra = round % 3 == 0 ? String(u"/:@") : String();
    String escaped = CURI::escape(String(text), keep, extra);
    SCOPED_TRACE(show(String(text)) + " -> " + show(escaped));
    EXPECT_EQ(CURI::unescape(escaped), String(text));
    if (!keep)
      for (char16_t c : escaped.str()) ASSERT_LT(c, 0x80);
  }
}

TEST(CURITest, NormalisesQuery) {
  forEach({
      {u"a=%c3%a9", u"a=\u00E9"}, {u"a=\u00E9", u"a=\u00E9"}, {u"%41%7e", u"A~"}, {u"x=%26&y=%2a", u"x=%26&y=%2A"},
      {u"a b", u"a%20b"}, {u"50%", u"50%25"}, {u"%zz", u"%25zz"}, {u"%FF%C3", u"%FF%C3"}, {u"%C3%41", u"%C3A"},
      {u"/?:@!$&'()*+,;=", u"/?:@!$&'()*+,;="}, {u"\"<>[]\\^`{|}", u"%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7D"}, {u"", u""},
  }, [&](String const& query, String const& expected) {
    String normal = CURI::normalizeEscapedUnicodeQuery(query);
    EXPECT_EQ(normal, expected);
    EXPECT_EQ(CURI::normalizeEscapedUnicodeQuery(normal), normal);
  });
  CURI uri(u"http://h/?name=%C3%A9t%C3%A9&a=%26");
  EXPECT_EQ(uri.getEscapedUnicodeQuery(), String(u"name=\u00E9t\u00E9&a=%26"));
  EXPECT_EQ(uri.toString(false), String(u"http://h/?name=%C3%A9t%C3%A9&a=%26"));
  EXPECT_EQ(uri.toString(true), String(u"http://h/?name=\u00E9t\u00E9&a=%26"));
}

TEST(CURITest, WritesText) {
  struct Case { CURI uri; char16_t const* ascii; char16_t const* unicode; };
  Case const cases[] = {
      {CURI(u"file", u"/C:/a b/\u00E9#.txt", nil, nil, String()), u"file:///C:/a%20b/%C3%A9%23.txt",
       u"file:///C:/a%20b/\u00E9%23.txt"},
      {CURI(u"http", u"/", nil, nil, String(u"fe80::1%eth0"), 8080), u"http://[fe80::1%25eth0]:8080/",
       u"http://[fe80::1%25eth0]:8080/"},
      {CURI(u"http", u"/", String(u"a@b:c"), String(u"p@s:s"), String(u"h")), u"http://a%40b%3Ac:p%40s:s@h/",
       u"http://a%40b%3Ac:p%40s:s@h/"},
      {CURI(u"", u"a:b/c:d"), u"a%3Ab/c:d", u"a%3Ab/c:d"}, {CURI(u"x", u"//y"), u"x:%2F/y", u"x:%2F/y"},
      {CURI(u"", u"//y"), u"%2F/y", u"%2F/y"},
      {CURI(u"x", u"/p", nil, nil, nil, -1, nil, String(u"a/b?c#d")), u"x:/p#a/b?c%23d", u"x:/p#a/b?c%23d"},
      {CURI(u"smb", u"/share/\u00DCber", nil, nil, String(u"N\u00C4S")), u"smb://n%C3%A4s/share/%C3%9Cber",
       u"smb://n\u00E4s/share/\u00DCber"},
      {CURI(u"http", u"/", nil, nil, String(u"a b")), u"http://a%20b/", u"http://a%20b/"}, {CURI(), u"", u""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(show(c.ascii));
    EXPECT_EQ(c.uri.toString(false), String(c.ascii));
    EXPECT_EQ(c.uri.toString(true), String(c.unicode));
    EXPECT_EQ(CURI(c.uri.toString(false)), c.uri);
    EXPECT_EQ(CURI(c.uri.toString(true)), c.uri);
  }
}

TEST(CURITest, TextRoundTripsOverTable) {
  char16_t const* texts[] = {
      u"file:///c:/Backup/Set%201/disk.img",
      u"file://nas/backups/2024/%C3%A9t%C3%A9",
      u"file:////nas/backups/x",
      u"smb://user:secret@fileserver:445/share/path/file.tib",
      u"http://example.com:8080/api/v1/items?filter=a%26b&sort=name#section-2",
      u"https://[2001:db8::7]/c?x",
      u"https://[v1.fe80::a+en1]/",
      u"ftp://anonymous@ftp.example.org/pub/",
      u"mailto:a@b",
      u"../rel/ative?q#f",
      u"g;x=1/./y",
      u"",
      u"#",
      u"?",
      u"//",
      u"x:",
      u"http://h/%25%2525",
      u"http://%5Bv1.a%5D/",
      u"http://%3A%3A1/",
  };
  for (char16_t const* text : texts) {
    SCOPED_TRACE(show(text));
    CURI uri{String(text)};
    EXPECT_EQ(CURI(uri.toString(true)), uri);
    EXPECT_EQ(CURI(uri.toString(false)), uri);
  }
}

TEST(CURITest, TextRoundTripsOverRandomURIs) {
  std::mt19937 random(4711);
  char16_t const alphabet[] = u"aZ09-._~ %:/?#[]@!$&'()*+,;=\"<>\\{}\u00E9\u20AC\xD83D\xDE00\xD800\xDC00";
  auto text = [&](int maxLength) {
    std::u16string s;
    int length = static_cast<int>(random() % (maxLength + 1));
    for (int i = 0; i < length; ++i) s += alphabet[random() % (sizeof alphabet / sizeof alphabet[0] - 1)];
    return String(s);
  };
  char16_t const* schemes[] = {u"", u"file", u"http", u"x+y.z-1"};
  char16_t const* ipHosts[] = {u"::1", u"fe80::1%eth0", u"[v1.a:b]", u"1:2:3:4:5:6:1.2.3.4"};
  for (int round = 0; round < 3000; ++round) {
    String scheme = schemes[random() % 4];
    String userName = text(4), userAuthInfo = text(4), host = text(6), query = text(6), fragment = text(6);
    // A host with a colon or a leading bracket must be an IP literal.
    host = host.Replace(u":", u"").Replace(u"[", u"");
    if (random() % 4 == 0) host = ipHosts[random() % 4];
    int parts = static_cast<int>(random());
    bool authority = parts & 1;
    String path = text(10);
    if (authority && !path.StartsWith(u"/")) path = u"/" + path;
    CURI uri(scheme, path, authority && (parts & 2) ? TConstOptRef<String>(userName) : nil,
             authority && (parts & 4) ? TConstOptRef<String>(userAuthInfo) : nil,
             authority ? TConstOptRef<String>(host) : nil, authority && (parts & 8) ? (parts >> 8) % 70000 : -1,
             parts & 16 ? TConstOptRef<String>(query) : nil, parts & 32 ? TConstOptRef<String>(fragment) : nil);
    for (bool keep : {true, false}) {
      String written = uri.toString(keep);
      SCOPED_TRACE(show(written));
      CURI parsed(written);
      ASSERT_EQ(parsed, uri);
      ASSERT_EQ(parsed.toString(keep), written);
    }
  }
}

// The examples of RFC 3986 section 5.4, typed in from the RFC.
TEST(CURITest, ResolvesRFC3986Examples) {
  CURI base(u"http://a/b/c/d;p?q");
  forEach({
      {u"g:h", u"g:h"}, {u"g", u"http://a/b/c/g"}, {u"./g", u"http://a/b/c/g"}, {u"g/", u"http://a/b/c/g/"},
      {u"/g", u"http://a/g"}, {u"//g", u"http://g"}, {u"?y", u"http://a/b/c/d;p?y"}, {u"g?y", u"http://a/b/c/g?y"},
      {u"#s", u"http://a/b/c/d;p?q#s"}, {u"g#s", u"http://a/b/c/g#s"}, {u"g?y#s", u"http://a/b/c/g?y#s"},
      {u";x", u"http://a/b/c/;x"}, {u"g;x", u"http://a/b/c/g;x"}, {u"g;x?y#s", u"http://a/b/c/g;x?y#s"},
      {u"", u"http://a/b/c/d;p?q"}, {u".", u"http://a/b/c/"}, {u"./", u"http://a/b/c/"}, {u"..", u"http://a/b/"},
      {u"../", u"http://a/b/"}, {u"../g", u"http://a/b/g"}, {u"../..", u"http://a/"}, {u"../../", u"http://a/"},
      {u"../../g", u"http://a/g"}, {u"../../../g", u"http://a/g"}, {u"../../../../g", u"http://a/g"},
      {u"/./g", u"http://a/g"}, {u"/../g", u"http://a/g"}, {u"g.", u"http://a/b/c/g."}, {u".g", u"http://a/b/c/.g"},
      {u"g..", u"http://a/b/c/g.."}, {u"..g", u"http://a/b/c/..g"}, {u"./../g", u"http://a/b/g"},
      {u"./g/.", u"http://a/b/c/g/"}, {u"g/./h", u"http://a/b/c/g/h"}, {u"g/../h", u"http://a/b/c/h"},
      {u"g;x=1/./y", u"http://a/b/c/g;x=1/y"}, {u"g;x=1/../y", u"http://a/b/c/y"},
      {u"g?y/./x", u"http://a/b/c/g?y/./x"}, {u"g?y/../x", u"http://a/b/c/g?y/../x"},
      {u"g#s/./x", u"http://a/b/c/g#s/./x"}, {u"g#s/../x", u"http://a/b/c/g#s/../x"},
      {u"http:g", u"http:g"},  // strict parsers take the scheme as given
  }, [&](String const& relative, String const& expected) {
    CURI resolved(base, &relative);
    EXPECT_EQ(resolved, CURI(expected));
    // "http://g" is written with the path "/" that an authority implies.
    EXPECT_EQ(resolved.toString(), expected == String(u"http://g") ? String(u"http://g/") : expected);
  });
}

TEST(CURITest, ResolvesAgainstNullAndParsedReferences) {
  CURI base(u"file:///c:/data/set/a.txt#f");
  EXPECT_EQ(CURI(base, static_cast<String const*>(nullptr)), base);
  EXPECT_EQ(CURI(base, CURI(u"../b%20c.txt")), CURI(u"file:///c:/data/b%20c.txt"));
  String bad(u"http://[x");
  EXPECT_THROW(CURI(base, &bad), CURIMalformedError);
}

TEST(CURITest, RemovesDotSegments) {
  forEach({
      {u"/a/b/c/./../../g", u"/a/g"},  // RFC 3986 5.2.4
      {u"mid/content=5/../6", u"mid/6"}, {u"/..", u"/"}, {u"/.", u"/"}, {u"/a/..", u"/"}, {u"/a/.//b", u"/a//b"},
      {u"/.//b", u"//b"}, {u"..", u""}, {u"", u""}, {u"/", u"/"},
  }, [&](String const& path, String const& expected) {
    EXPECT_EQ(CURI::removeDotSegments(path), expected);
  });
}

TEST(CURITest, AppendsComponentsAndRelativeURIs) {
  EXPECT_EQ(CURI(u"file:///c:/data") << u"a b", CURI(u"file:///c:/data/a%20b"));
  EXPECT_EQ(CURI(u"file:///c:/data/") << u"x", CURI(u"file:///c:/data/x"));
  EXPECT_EQ(CURI(u"http://h") << u"x" << u"y", CURI(u"http://h/x/y"));
  EXPECT_EQ(CURI() << u"x", CURI(u"x"));
  EXPECT_EQ(CURI(u"http://h/a?q#f") << u"b", CURI(u"http://h/a/b?q#f"));
  CURI folder(u"file:///c:/data");
  forEach({
      {u"sub/x.txt", u"file:///c:/data/sub/x.txt"}, {u"../other", u"file:///c:/other"}, {u"./", u"file:///c:/data/"},
      {u"", u"file:///c:/data"}, {u"?q", u"file:///c:/data?q"}, {u"/d:/x", u"file:///d:/x"},
      {u"//srv/share", u"file://srv/share"}, {u"file:x", u"file:///c:/data/x"},
  }, [&](String const& relative, String const& expected) {
    EXPECT_EQ(folder << CURI(relative), CURI(expected));
  });
  try {
    CURI x = folder << CURI(u"http:x");
    ADD_FAILURE() << x;
  } catch (CInvalidArgError const& e) {
    EXPECT_EQ(e.getMessage(), String(u"Invalid argument passed to 'CURI::operator<<': URI schemes are different."));
    EXPECT_EQ(e.getParams().lookup(u"scheme1"), String(u"file"));
    EXPECT_EQ(e.getParams().lookup(u"scheme2"), String(u"http"));
  }
}

TEST(CURITest, ComputesRelativeReferences) {
  struct Case { char16_t const* uri; char16_t const* base; char16_t const* relative; };
  Case const cases[] = {
      {u"file:///c:/data/sub/x.txt", u"file:///c:/data", u"sub/x.txt"},
      {u"file:///c:/data/sub/x.txt", u"file:///c:/data/", u"sub/x.txt"},
      {u"file:///c:/other/x", u"file:///c:/data/set", u"../../other/x"}, {u"file:///c:/data", u"file:///c:/data", u""},
      {u"file:///c:/data?q", u"file:///c:/data", u"?q"}, {u"file:///c:/data", u"file:///c:/data/set", u"../../data"},
      {u"file:///c:/data/", u"file:///c:/data", u"./"}, {u"file:///c:/data", u"file:///c:/data/", u"../data"},
      {u"file:///", u"file:///c:/data", u"../../"}, {u"http://h/a/b:c", u"http://h/a", u"./b:c"},
      {u"http://h/a//x", u"http://h/a", u".//x"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(show(c.uri));
    CURI uri(c.uri), base(c.base);
    CURI relative = uri.toRelative(base);
    EXPECT_EQ(relative, CURI(c.relative));
    EXPECT_EQ(base << relative, uri);
  }
}

TEST(CURITest, RelativeReferenceIsInverseOfAppendOnRandomPaths) {
  std::mt19937 random(99);
  char16_t const* segments[] = {u"a", u"b", u"", u".", u"..", u"c:d", u"%", u"\u00E9"};
  auto path = [&] {
    String p;
    int n = static_cast<int>(random() % 5);
    for (int i = 0; i < n; ++i) p += u"/" + String(segments[random() % 8]);
    return p.isEmpty() ? String(u"/") : p;
  };
  for (int round = 0; round < 3000; ++round) {
    CURI base(u"file", CURI::removeDotSegments(path()), nil, nil, String());
    CURI uri(u"file", CURI::removeDotSegments(path()), nil, nil, String());
    SCOPED_TRACE(show(uri.getPath()) + " against " + show(base.getPath()));
    CURI relative = uri.toRelative(base);
    ASSERT_FALSE(relative.isAbsolute()) << relative;
    ASSERT_EQ(base << relative, uri) << relative;
    ASSERT_EQ(base << CURI(relative.toString()), uri) << relative;
  }
}

TEST(CURITest, RefusesRelativeReferenceAcrossAuthorities) {
  struct Case { char16_t const* uri; char16_t const* base; char16_t const* description; };
  Case const cases[] = {
      {u"http://h/a", u"ftp://h/", u"Both input URIs must have the same scheme."},
      {u"http://h/a", u"http://g/", u"Both input URIs must have the same host."},
      {u"http://h:1/a", u"http://h:2/", u"Both input URIs must have the same port."},
      {u"http://u@h/a", u"http://h/", u"Both input URIs must have the same user name."},
      {u"x:a", u"x:/b", u"Both input URIs must have an absolute path."},
      {u"x:/a", u"x:b", u"Both input URIs must have an absolute path."},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(show(c.uri));
    try {
      CURI r = CURI(c.uri).toRelative(CURI(c.base));
      ADD_FAILURE() << r;
    } catch (CInvalidArgError const& e) {
      EXPECT_EQ(e.getMessage(), u"Invalid argument passed to 'CURI::toRelative': " + String(c.description));
      EXPECT_EQ(e.getParams().lookup(u"baseURI"), String(c.base));
    }
  }
}

TEST(CURITest, Normalises) {
  forEach({
      {u"http://h:80/a/./b/../c", u"http://h/a/c"}, {u"https://h:443/", u"https://h/"},
      {u"https://h:80/", u"https://h:80/"}, {u"ftp://h:21/x", u"ftp://h/x"},
      {u"unknown://h:80/x/..", u"unknown://h:80/"}, {u"file:///c:/a/../b", u"file:///c:/b"}, {u"a/../b", u"a/../b"},
  }, [&](String const& uri, String const& expected) {
    EXPECT_EQ(CURI(uri).toNormalized(), CURI(expected));
  });
}

TEST(CURITest, DerivesNameParentAndRoot) {
  struct Case { char16_t const *uri, *name, *extension, *title, *parent, *root; };
  Case const cases[] = {
      {u"file:///c:/data/a.tar.gz?q#f", u"a.tar.gz", u"gz", u"a.tar", u"file:///c:/data", u"file:///c:/"},
      {u"file:///c:/data/", u"data", u"", u"data", u"file:///c:", u"file:///c:/"},
      {u"file:///c:", u"c:", u"", u"c:", u"file:///", u"file:///c:/"},
      {u"file:////srv/share/x/.profile", u".profile", u"", u".profile", u"file:////srv/share/x",
       u"file:////srv/share/"},
      {u"file://srv/share/x", u"x", u"", u"x", u"file://srv/share", u"file://srv/share/"},
      {u"file:///home/me/x.", u"x.", u"", u"x", u"file:///home/me", u"file:///"},
      {u"http://h/", u"", u"", u"", u"http://h/", u"http://h/"},
      {u"http://h/a", u"a", u"", u"a", u"http://h/", u"http://h/"}, {u"a/b", u"b", u"", u"b", u"a", u""},
      {u"a", u"a", u"", u"a", u"", u""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(show(c.uri));
    CURI uri(c.uri);
    EXPECT_EQ(uri.getName(), String(c.name));
    EXPECT_EQ(uri.getExtension(), String(c.extension));
    EXPECT_EQ(uri.getTitle(), String(c.title));
    EXPECT_EQ(uri.getParent(), CURI(c.parent));
    EXPECT_EQ(uri.getRoot(), CURI(c.root));
  }
}

TEST(CURITest, TellsEmptinessAndAbsoluteness) {
  EXPECT_TRUE(CURI().isEmpty());
  EXPECT_TRUE(CURI(u"").isEmpty());
  for (char16_t const* text : {u"?", u"#", u"//", u"x:", u"a"}) {
    SCOPED_TRACE(show(text));
    EXPECT_FALSE(CURI(text).isEmpty());
  }
  EXPECT_TRUE(CURI(u"x:/a").isAbsolute());
  EXPECT_FALSE(CURI(u"x:a").isAbsolute());
}

// Containment, for URIs and for a selector on the parent's path. A URI that
// escapes a separator or a dot segment must not pass a containment check
// and then convert to a path outside the folder: the conversion refuses it
// and containment says "outside".
TEST(CURITest, ChecksParentOrEqualAsTheConvertedPathsDo) {
  struct Case { char16_t const* parent; char16_t const* child; bool inside; char16_t const* path; };
  // path: the converted child ("" = refused, nullptr = not checked);
  // Windows when the parent is.
  Case const cases[] = {
      {u"file:///c:/data", u"file:///c:/data/x", true, u"c:\\data\\x"},
      {u"file:///c:/data/", u"file:///c:/data", true, u"c:\\data"},
      {u"file:///c:/data", u"file:///C:/DATA/x", true, u"C:\\DATA\\x"},  // Windows paths ignore case
      {u"file:///home/a", u"file:///home/A/x", false, nullptr},  // POSIX paths do not
      {u"file:///c:/data", u"file:///c:/database", false, nullptr},
      {u"file:///c:/data", u"file:///c:/data/../x", false, u"c:\\x"},
      {u"file:///c:/data", u"file://srv/c:/data/x", false, nullptr}, {u"http://h/a", u"http://h:81/a", false, nullptr},
      {u"http://h/", u"http://h/anything", true, nullptr}, {u"http://h/a/b", u"http://h/a", false, nullptr},
      {u"file:///C:/safe/", u"file:///C:/safe/a%5C..%5C..%5CWindows", false, u""},
      {u"file:///C:/safe/", u"file:///C:/safe/a%5c..%5c..%5cWindows", false, u""},
      {u"file:///C:/safe/", u"file:///C:/safe/%5C..%5CWindows", false, u""},
      {u"file:///C:/safe/", u"file:///C:/safe/a%2F..%2F..%2FWindows", false, u"C:\\Windows"},
      {u"file:///C:/safe/", u"file:///C:/safe/%2E%2E/Windows", false, u"C:\\Windows"},
      {u"file:///C:/safe/", u"file:///C:/safe/x/%2e%2E/%2E/y", true, u"C:\\safe\\y"},
      {u"file:///C:/safe/", u"file:///C:/safe/.%2E%2E/y", false, u""},
      {u"file:///C:/safe/", u"file:///C:/safe/..%20/y", false, u""},
      {u"file:///C:/safe/", u"file:///C:/../D:/safe/x", false, u"D:\\safe\\x"},
      {u"file://srv/share/", u"file://srv/share/..%5Cother", false, u""},
      {u"file://srv/share/", u"file://srv/share/../other/x", false, u"\\\\srv\\other\\x"},
      {u"file://srv%5Cx/", u"file://srv%5Cx/y", false, u""},
      {u"file:///srv/", u"file:///srv/a%5C..%5C..%5Cetc", true, u"/srv/a\\..\\..\\etc"},
      {u"file:///srv/", u"file:///srv/a%2F..%2F..%2Fetc", false, u"/etc"},
      {u"file:///srv/", u"file:///srv/%2e%2e/etc", false, u"/etc"},
      {u"file:///srv/", u"file:///srv/x%00/../y", true, u"/srv/y"}, {u"file:///srv/", u"file:///srv/x%00", false, u""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(show(c.child));
    CURI parent(c.parent), child(c.child);
    EXPECT_EQ(parent.isParentOfOrEqual(child), c.inside);
    if (parent.getScheme() == u"file") EXPECT_EQ(CURISelector::fromURI(parent, true).matches(child), c.inside);
    if (c.path == nullptr) continue;
    bool const windows = parent.getPath().Contains(u":") || !parent.getHost().isEmpty();
    try {
      String path = windows ? child.toWindowsFilePath().toString() : child.toUnixFilePath().toString();
      EXPECT_EQ(path, String(c.path));
    } catch (CURIIncompatibleError const& e) {
      EXPECT_EQ(String(c.path), String()) << e.getMessage();
      EXPECT_TRUE(e.getMessage().StartsWith(windows ? u"Cannot convert URI to windows file path. "
                                                    : u"Cannot convert URI to unix file path. "));
    }
  }
}

TEST(CURITest, ComparesEveryComponent) {
  char16_t const* distinct[] = {u"http://h/a",  u"http://h/a?",   u"http://h/a#", u"http://@h/a", u"http://:@h/a",
                                u"http://h:1/a", u"http://g/a",   u"http://h/A",  u"https://h/a", u"http:/a",
                                u"//h/a",        u"http://h/a?x", u"/a",          u"a"};
  for (char16_t const* a : distinct) {
    for (char16_t const* b : distinct) {
      SCOPED_TRACE(show(a) + " vs " + show(b));
      bool same = String(a) == String(b);
      EXPECT_EQ(CURI(a) == CURI(b), same);
      EXPECT_EQ(CURI(a) != CURI(b), !same);
      EXPECT_FALSE(CURI(a) < CURI(b) && CURI(b) < CURI(a));
      if (!same) EXPECT_TRUE(CURI(a) < CURI(b) || CURI(b) < CURI(a));
    }
  }
}

TEST(CURITest, ConvertsWindowsPaths) {
  struct Case { char16_t const* path; bool isFolder; char16_t const* uri; };
  Case const cases[] = {
      {u"C:\\Data\\a b.txt", false, u"file:///C:/Data/a%20b.txt"}, {u"c:\\", false, u"file:///c:/"},
      {u"C:\\Data", true, u"file:///C:/Data/"},
      {u"\\\\Server\\Share\\dir\\x#1%.txt", false, u"file://server/Share/dir/x%231%25.txt"},
      {u"\\\\fe80--1.ipv6-literal.net\\share\\x", false, u"file://[fe80::1]/share/x"},
      {u"\\\\fe80--1seth0.ipv6-literal.net\\share", false, u"file://[fe80::1%25eth0]/share"},
      {u"\\\\?\\Volume{1234}\\x", false, u"file:////%3F/volume%7B1234%7D/x"},
      {u"D:\\\u00E9\u20AC", false, u"file:///D:/%C3%A9%E2%82%AC"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(show(c.path));
    WinPath path(c.path);
    CURI uri(path, c.isFolder);
    EXPECT_EQ(uri.toString(), String(c.uri));
    EXPECT_EQ(uri.toWindowsFilePath(), path);
    EXPECT_EQ(uri.toFilePath().toString(), path.toString());
  }
  EXPECT_EQ(CURI(u"file:///c:").toWindowsFilePath().toString(), String(u"c:\\"));
  EXPECT_EQ(CURI(u"file:////srv/share/x").toWindowsFilePath().toString(), String(u"\\\\srv\\share\\x"));
  EXPECT_THROW(CURI(WinPath(u"rel\\x"), false), CBadPathError);
}

TEST(CURITest, ConvertsLongWindowsPaths) {
  String longName(240, u'n');
  WinPath drive(u"C:\\" + longName + u"\\file.dat");
  ASSERT_TRUE(drive.toString().StartsWith(u"\\\\?\\C:\\"));
  CURI driveURI(drive, false);
  EXPECT_EQ(driveURI.getPath(), u"/C:/" + longName + u"/file.dat");
  EXPECT_EQ(driveURI.toWindowsFilePath().toString(), drive.toString());

  WinPath unc(u"\\\\srv\\share\\" + longName);
  ASSERT_TRUE(unc.toString().StartsWith(u"\\\\?\\unc\\srv\\share\\"));
  CURI uncURI(unc, false);
  EXPECT_EQ(uncURI.getHost(), String(u"srv"));
  EXPECT_EQ(uncURI.getPath(), u"/share/" + longName);
  EXPECT_EQ(uncURI.toWindowsFilePath().toString(), unc.toString());
}

TEST(CURITest, ConvertsUnixPaths) {
  struct Case { char16_t const* path; bool isFolder; char16_t const* uri; };
  Case const cases[] = {
      {u"/home/me/a b", false, u"file:///home/me/a%20b"}, {u"/", false, u"file:///"},
      {u"/var/backup", true, u"file:///var/backup/"}, {u"/tmp/C:x?#", false, u"file:///tmp/C:x%3F%23"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(show(c.path));
    UnixPath path(c.path);
    CURI uri(path, c.isFolder);
    EXPECT_EQ(uri.toString(), String(c.uri));
    EXPECT_EQ(uri.toUnixFilePath(), path);
  }
  EXPECT_THROW(CURI(UnixPath(u"rel/x"), false), CBadPathError);
}

TEST(CURITest, RefusesIncompatibleFilePathConversions) {
  struct Case { char16_t const* uri; bool windows; char16_t const* message; };
  Case const cases[] = {
      {u"http://h/c:/x", true, u"Cannot convert URI to windows file path. URI has an incompatible scheme."},
      {u"file:///home/x", true, u"Cannot convert URI to windows file path. Path does not have windows style."},
      {u"file:///c", true, u"Cannot convert URI to windows file path. Path does not have windows style."},
      {u"file:///cd:/x", true, u"Cannot convert URI to windows file path. Path does not have windows style."},
      {u"file://[v1.x]/share", true, u"Unable to convert URI with 'future style' IP address to Windows file path."},
      {u"file:///c:/con", true, u"Cannot convert URI to windows file path. Path contains the reserved device name 'con'."},
      {u"file:///C:/d/Con.txt/x", true,
       u"Cannot convert URI to windows file path. Path contains the reserved device name 'Con.txt'."},
      {u"file:///c:/NUL.%20", true, u"Cannot convert URI to windows file path. Path contains the reserved device name 'NUL. '."},
      {u"file:///c:/aux%20.txt", true,
       u"Cannot convert URI to windows file path. Path contains the reserved device name 'aux .txt'."},
      {u"file://srv/share/com1", true, u"Cannot convert URI to windows file path. Path contains the reserved device name 'com1'."},
      {u"file:///c:/lPt9.log", true, u"Cannot convert URI to windows file path. Path contains the reserved device name 'lPt9.log'."},
      {u"http:///x", false, u"Cannot convert URI to unix file path. URI has an incompatible scheme."},
      {u"file://srv/share", false, u"Cannot convert URI to unix file path. Path is network path."},
      {u"file:///c:/x", false, u"Cannot convert URI to posix file path. Path has windows style."},
      {u"file:///c:", false, u"Cannot convert URI to posix file path. Path has windows style."},
      {u"file:////srv/share", false, u"Cannot convert URI to posix file path. Path has windows style."},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(show(c.uri));
    CURI uri(c.uri);
    try {
      if (c.windows)
        uri.toWindowsFilePath();
      else
        uri.toUnixFilePath();
      ADD_FAILURE();
    } catch (CURIIncompatibleError const& e) {
      EXPECT_EQ(e.getMessage(), String(c.message));
      EXPECT_EQ(e.getParams().lookup(u"scheme"), uri.getScheme());
      EXPECT_EQ(e.getParams().lookup(u"path"), uri.getPath());
    }
  }
}

TEST(CURITest, FilePathRoundTripsForNormalisedPaths) {
  std::mt19937 random(2024);
  char16_t const* names[] = {u"a", u"Data", u"x y", u"%20", u"#", u"\u00E9t\u00E9", u"a.b", u"$", u";=", u"\U0001F600"};
  auto components = [&](char16_t sep) {
    String text;
    int n = static_cast<int>(random() % 4);
    for (int i = 0; i < n; ++i) text += (i ? String(1, sep) : String()) + names[random() % 10];
    return text;
  };
  char16_t const* winRoots[] = {u"C:\\", u"z:\\", u"\\\\srv\\share\\", u"\\\\fe80--1.ipv6-literal.net\\s\\"};
  for (int round = 0; round < 500; ++round) {
    WinPath win(String(winRoots[random() % 4]) + components(u'\\'));
    SCOPED_TRACE(show(win.toString()));
    ASSERT_EQ(CURI(win, false).toWindowsFilePath().toString(), win.toString());
    ASSERT_EQ(CURI(CURI(win, round % 2 == 0).toString()).toWindowsFilePath().toString(), win.toString());
    UnixPath unix(u"/" + components(u'/'));
    ASSERT_EQ(CURI(unix, false).toUnixFilePath().toString(), unix.toString());
    ASSERT_EQ(CURI(CURI(unix, round % 2 == 0).toString(true)).toUnixFilePath().toString(), unix.toString());
  }
}

TEST(CURITest, RecognisesWindowsStyleFilePaths) {
  struct Case { char16_t const* path; bool expected; };
  Case const cases[] = {{u"//srv/share", true}, {u"//", true}, {u"/c:", true},    {u"/c:/", true},
                        {u"/c:/x", true},       {u"/c:x", false}, {u"/1:/", false}, {u"/c", false},
                        {u"/", false},          {u"", false},     {u"c:/x", false}, {u"/home", false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(show(c.path));
    EXPECT_EQ(CURI::isWindowsStyleFileURIPath(c.path), c.expected);
  }
}

TEST(CURITest, IncompatibleErrorDescribesURI) {
  CURIIncompatibleError full(CURI(u"smb://me:pw@nas:445/share?q=1#f"), u"msg");
  EXPECT_EQ(full.getMessage(), String(u"msg"));
  EXPECT_EQ(full.getParams().toString(), CProps()
                                             .add(u"scheme", u"smb")
                                             .add(u"userName", u"me")
                                             .addBool(u"hasUserAuthInfo", true)
                                             .add(u"host", u"nas")
                                             .addLong(u"port", 445)
                                             .add(u"path", u"/share")
                                             .add(u"query", u"q=1")
                                             .add(u"fragment", u"f")
                                             .toString());
  CURIIncompatibleError bare(CURI(u"x:y"), u"m");
  EXPECT_EQ(bare.getParams().getSize(), 3);
  EXPECT_EQ(bare.getParams().lookup(u"hasUserAuthInfo"), String(u"false"));
  P<CError> clone = full.clone();
  EXPECT_NE(dynamic_cast<CURIIncompatibleError*>(clone.get()), nullptr);
  EXPECT_THROW(full.throwClone(), CURIIncompatibleError);
  CURIMalformedError malformed(u"x", CProps().add(u"reason", u"r"));
  EXPECT_EQ(malformed.getDesc(), String(u"Malformed URI [reason='r', uri='x']"));
  EXPECT_THROW(malformed.clone()->throwClone(), CURIMalformedError);
}
