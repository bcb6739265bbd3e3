/*
 * Checks CIniDocument on text in memory, without files. Parse is the strict reader that refuses
 * damaged text, while ParseReadable drops what does not read and lists the damage. The tests
 * change documents with Set and Erase and compare the Serialize output byte for byte, so they also
 * pin spelling, order, quoting and line ends.
 */
#include <gtest/gtest.h>

#include <climits>

#include "platform/profile/IniDocument.h"

namespace {
// Sets no type: a ProfileValue left at its default type is a text.
ProfileValue Text(const std::string& text) {
    ProfileValue v;
    v.text = text;
    return v;
}
ProfileValue Integer(int32_t value) {
    ProfileValue v;
    v.type = ProfileValue::Type::Integer;
    v.integer = value;
    return v;
}

// For text that must parse. A failure is recorded with the reader's message, and an empty document
// is returned so the test goes on instead of dereferencing an empty optional.
CIniDocument Parsed(const std::string& text) {
    std::string error;
    auto doc = CIniDocument::Parse(text, &error);
    EXPECT_TRUE(doc) << error << " in:\n" << text;
    return doc ? *doc : *CIniDocument::Parse("", nullptr);
}

TEST(IniDocument, EveryValueReadsBackAsWrittenAfterARoundTripThroughText) {
    // Many of these would change if written bare: the padding would be trimmed, dword:12 would
    // come back as an integer, and the quoted text would lose its quotes. The backslash before x41
    // must survive and not turn into "A". The string with the NUL is built with its length, 10,
    // because a plain literal would end at the NUL.
    const ProfileValue values[] = {
        Text(""),
        Text("plain"),
        Text("  padded  "),
        Text("quote \" and backslash \\ and \\x41"),
        Text("line\nbreak\r\ttab"),
        Text(std::string("nul\0byte\x01\x7f", 10)),
        Text("\xE6\x97\xA5\xE6\x9C\xAC ok"),
        Text("dword:12"),
        Text("\"already quoted\""),
        Text("a=b;c#d[e]"),
        Integer(0),
        Integer(-1),
        Integer(INT32_MIN),
        Integer(INT32_MAX),
        Integer(5060),
    };
    CIniDocument doc = Parsed("");
    for (size_t i = 0; i < std::size(values); ++i)
        doc.Set("tovira\\OPTION", "v" + std::to_string(i), values[i]);
    const CIniDocument reread = Parsed(doc.Serialize());
    for (size_t i = 0; i < std::size(values); ++i) {
        auto got = reread.Get("tovira\\OPTION", "v" + std::to_string(i));
        ASSERT_TRUE(got) << i;
        // Type, text and integer are compared for each value, so the field that its type does not
        // use must come back at its default too.
        EXPECT_EQ(got->type, values[i].type) << i;
        EXPECT_EQ(got->text, values[i].text) << i;
        EXPECT_EQ(got->integer, values[i].integer) << i;
    }
}

TEST(IniDocument, HandWrittenIniReadsAsTextAndKeepsItsOtherLinesWhenOneValueChanges) {
    // Has what a rewrite could easily lose: CRLF line ends, blanks around '=', a trailing blank,
    // comments and an empty line.
    const std::string original =
        "; servers of the service\r\n"
        "[SERVER]\r\n"
        "Lobby = http://lobby.example/cgi \r\n"
        "Port=5060\r\n"
        "Path=\"C:\\Program Files\\x\"\r\n"
        "\r\n"
        "# the next section\r\n"
        "[Other]\r\n"
        "Name=kept\r\n";
    CIniDocument doc = Parsed(original);
    EXPECT_EQ(doc.Get("server", "LOBBY")->text, "http://lobby.example/cgi");
    // A bare number stays text; the dword: form is what makes an integer.
    EXPECT_EQ(doc.Get("SERVER", "Port")->type, ProfileValue::Type::Text);
    EXPECT_EQ(doc.Get("SERVER", "Port")->text, "5060");
    EXPECT_EQ(doc.Get("SERVER", "Path")->text, "C:\\Program Files\\x");  // unknown escapes stay

    // The changed entry keeps its place and the spelling "Port" from the file. The added one goes
    // after the last entry of its section, before the empty line, and takes the file's CRLF.
    EXPECT_TRUE(doc.Set("Server", "port", Integer(5070)));
    EXPECT_TRUE(doc.Set("Server", "Added", Text("new")));
    EXPECT_EQ(doc.Serialize(),
              "; servers of the service\r\n"
              "[SERVER]\r\n"
              "Lobby = http://lobby.example/cgi \r\n"
              "Port=dword:5070\r\n"
              "Path=\"C:\\Program Files\\x\"\r\n"
              "Added=\"new\"\r\n"
              "\r\n"
              "# the next section\r\n"
              "[Other]\r\n"
              "Name=kept\r\n");
    EXPECT_EQ(doc.Names("server"), (std::vector<std::string>{"Lobby", "Port", "Path", "Added"}));
}

TEST(IniDocument, SectionsAndNamesCompareWithoutCaseAndSurroundingNoise) {
    // An entry before any header belongs to the section with the empty name.
    CIniDocument doc = Parsed("top=1\n[Tovira\\Option]\nLookupServer=a\n");
    EXPECT_EQ(doc.Get("", "TOP")->text, "1");
    // Leading, trailing and doubled backslashes do not count in a section path, nor do blanks
    // around a name.
    EXPECT_EQ(doc.Get("TOVIRA\\option\\", " lookupserver ")->text, "a");
    EXPECT_EQ(doc.Get("\\tovira\\\\OPTION", "LOOKUPSERVER")->text, "a");
    // A section is found by its whole path; the parent path does not reach into it.
    EXPECT_FALSE(doc.Get("tovira", "LookupServer"));

    EXPECT_TRUE(doc.Set("tovira\\OPTION\\", "LOOKUPSERVER", Text("b")));
    // Set returns whether the document changed, so the same value under another spelling gives
    // false.
    EXPECT_FALSE(doc.Set("tovira\\option", "lookupserver", Text("b")));  // unchanged
    EXPECT_EQ(doc.Serialize(), "top=1\n[Tovira\\Option]\nLookupServer=\"b\"\n");
    EXPECT_TRUE(doc.Set("", "second", Integer(2)));  // the leading section, before any header
    EXPECT_EQ(doc.Serialize(), "top=1\nsecond=dword:2\n[Tovira\\Option]\nLookupServer=\"b\"\n");
    EXPECT_TRUE(doc.Erase("TOVIRA\\OPTION", "lookupSERVER"));
    EXPECT_FALSE(doc.Get("tovira\\OPTION", "LookupServer"));
}

TEST(IniDocument, DamagedTextIsRefusedWithTheLineNamed) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"[a]\nx=1\njunk without equals\n", "line 3: no '=' in an entry"},
        {"[unterminated\nx=1\n", "line 1: no ']' closing a section header"},
        {"x=\"open quote\n", "line 1: a value that does not read"},
        {"x=\"closed\" trailing\n", "line 1: a value that does not read"},
        {"x=dword:12a\n", "line 1: a value that does not read"},
        {"x=dword:4294967296\n", "line 1: a value that does not read"},
        {std::string("[a]\n\nx=1\0\x01\x02", 11), "line 3: a NUL byte"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(CIniDocument::Parse(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // What a 32-bit pattern may spell.
    EXPECT_EQ(Parsed("x=dword:4294967295\n").Get("", "x")->integer, -1);
    // The prefix matches without case. 4294967295 above has all 32 bits set, which is -1 as a
    // signed number.
    EXPECT_EQ(Parsed("x=DWORD:-2147483648\n").Get("", "x")->integer, INT32_MIN);
}

TEST(IniDocument, ADamagedTextKeepsEveryLineThatReads) {
    const std::string text =
        "; kept\n[a]\nx=1\njunk\n[broken\ny=2\n; gone with its header\n[b]\nz=dword:3\n"
        "w=\"open\n" +
        std::string("v=1\0", 4) + "\nu=4\n";
    std::vector<std::string> damage;
    const CIniDocument doc = CIniDocument::ParseReadable(text, &damage);
    EXPECT_EQ(damage, (std::vector<std::string>{
                          "line 4: no '=' in an entry",
                          "line 5: no ']' closing a section header",
                          "line 6: an entry under a section header that does not read",
                          "line 10: a value that does not read",
                          "line 11: a NUL byte",
                      }));
    EXPECT_EQ(doc.Get("a", "x")->text, "1");
    EXPECT_EQ(doc.Get("b", "z")->integer, 3);
    EXPECT_EQ(doc.Get("b", "u")->text, "4");
    EXPECT_FALSE(doc.Get("a", "y"));
    EXPECT_FALSE(doc.Get("broken", "y"));
    // What is written back reads whole.
    EXPECT_EQ(doc.Serialize(), "; kept\n[a]\nx=1\n[b]\nz=dword:3\nu=4\n");
    // The strict reader must accept what the lenient one kept, so one save is enough to repair a
    // file.
    std::string error;
    EXPECT_TRUE(CIniDocument::Parse(doc.Serialize(), &error)) << error;
}

TEST(IniDocument, OnlyNamesThatReadBackAreWritable) {
    EXPECT_TRUE(CIniDocument::IsWritableName("LookupServer"));
    EXPECT_TRUE(CIniDocument::IsWritableName(""));
    // Each of these would read back as something else: split at the first '=', taken for a header
    // or a comment, broken over two lines, or trimmed.
    for (const char* bad : {"a=b", "[x", ";x", "#x", "line\nbreak", " padded"})
        EXPECT_FALSE(CIniDocument::IsWritableName(bad)) << bad;
    EXPECT_TRUE(CIniDocument::IsWritableSection("tovira\\OPTION"));
    EXPECT_FALSE(CIniDocument::IsWritableSection("a\nb"));
}
}  // namespace
