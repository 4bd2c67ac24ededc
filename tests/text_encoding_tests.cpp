// The source text in whatever form an editor saves it: UTF-8 with its mark or
// without, UTF-16 in either byte order, or the host's own bytes. The host
// gets its own text back in its code page, each character the code page
// lacks as an HTML numeric character reference; with "EditorEncoding" set to
// UTF-8 the editor is given UTF-8 with its mark.
#include "editor_fixture.h"

#include <string>
#include <vector>

static const char kTempName[] = "QuillhavenTemp.html";

class TextEncodingTest : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        ClearSetting("EditorEncoding");
    }
    void TearDown() override
    {
        ClearSetting("EditorEncoding");
        EditorTest::TearDown();
    }
    std::string TempFile() { return workDir + "\\" + kTempName; }
    // Removes the saves "endEdit" kept under a dated name; how many there were.
    size_t RemoveKeptFiles()
    {
        std::vector<std::string> kept = FilesMatching(workDir, "QuillhavenTemp-*.html");
        for (const std::string& name : kept)
            DeleteFileA((workDir + "\\" + name).c_str());
        return kept.size();
    }
    void SetEncoding(const std::string& value)
    {
        SetRawValue(HKEY_CURRENT_USER, kSettingsKey, "EditorEncoding", REG_SZ, value.c_str(),
                    (DWORD)value.size() + 1);
    }
    // "startEdit" with an editor that saves these bytes (\xHH escaped for
    // it) and exits; then what "getEdit" delivers.
    Delivery EditAndSave(const std::string& hostText, const std::string& saved, const char* action = "replace",
                         const std::string& find = "")
    {
        NextLog();
        SetEditorScript("QH_EDITOR_ACTION", action);
        SetEditorScript("QH_EDITOR_TEXT", saved);
        SetEditorScript("QH_EDITOR_FIND", find);
        Delivery started = Call("startEdit", {StringArg(workDir), StringArg(hostText)});
        EXPECT_EQ(started.number, 1);
        if (started.number != 1)
            return Delivery();
        EXPECT_TRUE(WaitEditorExit(logPath));
        return Call("getEdit");
    }
};

// What a user of a current editor saves, one form at a time.
TEST_F(TextEncodingTest, EveryFormAnEditorSavesComesBackInTheHostsCodePage)
{
    SKIP_UNLESS_CODE_PAGE(1252);
    const struct {
        const char* form;
        std::string saved;
        std::string host;
    } cases[] = {
        {"UTF-8 with its mark", "\\xEF\\xBB\\xBF<p>caf\\xC3\\xA9</p>\\r\\n", "<p>caf\xE9</p>\r\n"},
        {"UTF-8 without a mark", "<p>caf\\xC3\\xA9 \\xE2\\x82\\xAC5</p>", "<p>caf\xE9 \x80" "5</p>"},
        {"UTF-16 LE with its mark", std::string("\\xFF\\xFE<\\x00p\\x00>\\x00\\xE9\\x00\\xAC\\x20"),
         "<p>\xE9\x80"},
        {"UTF-16 BE with its mark", "\\xFE\\xFF\\x00<\\x00p\\x00>\\x00\\xE9\\x20\\xAC", "<p>\xE9\x80"},
        {"the host's own bytes", "<p>caf\\xE9 \\x80 ?</p>\\r\\n", "<p>caf\xE9 \x80 ?</p>\r\n"},
        // Beyond the code page: one reference a character, a pair included;
        // a look-alike (A for U+0100) is no substitute.
        {"UTF-8 beyond the code page", "\\xE4\\xB8\\xAD|\\xF0\\x9F\\x98\\x80|\\xC4\\x80|?",
         "&#20013;|&#128512;|&#256;|?"},
        {"UTF-16 LE beyond the code page", "\\xFF\\xFE\\x2D\\x4E\\x3D\\xD8\\x00\\xDE", "&#20013;&#128512;"},
        // Without a mark, a letter at U+xx00 outside CJK and Hangul (the
        // emoji's low surrogate is DE00): the zeros favour one order.
        {"UTF-16 LE without a mark, U+0100", "<\\x00p\\x00>\\x00\\x00\\x01 \\x00x\\x00<\\x00/\\x00p\\x00>\\x00",
         "<p>&#256; x</p>"},
        {"UTF-16 BE without a mark, U+0100", "\\x00<\\x00p\\x00>\\x01\\x00\\x00 \\x00x\\x00<\\x00/\\x00p\\x00>",
         "<p>&#256; x</p>"},
        {"UTF-16 LE without a mark, U+2500", "<\\x00p\\x00>\\x00\\x00\\x25 \\x00x\\x00<\\x00/\\x00p\\x00>\\x00",
         "<p>&#9472; x</p>"},
        {"UTF-16 BE without a mark, U+2500", "\\x00<\\x00p\\x00>\\x25\\x00\\x00 \\x00x\\x00<\\x00/\\x00p\\x00>",
         "<p>&#9472; x</p>"},
        {"UTF-16 LE without a mark, U+1000", "<\\x00p\\x00>\\x00\\x00\\x10 \\x00x\\x00<\\x00/\\x00p\\x00>\\x00",
         "<p>&#4096; x</p>"},
        {"UTF-16 BE without a mark, U+1000", "\\x00<\\x00p\\x00>\\x10\\x00\\x00 \\x00x\\x00<\\x00/\\x00p\\x00>",
         "<p>&#4096; x</p>"},
        {"UTF-16 LE without a mark, U+1F600", "<\\x00p\\x00>\\x00\\x3D\\xD8\\x00\\xDE \\x00x\\x00<\\x00/\\x00p\\x00>\\x00",
         "<p>&#128512; x</p>"},
        {"UTF-16 BE without a mark, U+1F600", "\\x00<\\x00p\\x00>\\xD8\\x3D\\xDE\\x00\\x00 \\x00x\\x00<\\x00/\\x00p\\x00>",
         "<p>&#128512; x</p>"},
        // Malformed after a mark: each broken part one U+FFFD, never a "?".
        {"UTF-8 malformed after its mark", "\\xEF\\xBB\\xBFa\\xC3b\\xED\\xA0\\x80c\\xE4\\xB8",
         "a&#65533;b&#65533;&#65533;&#65533;c&#65533;"},
        {"UTF-16 LE with a lone surrogate and a cut unit", "\\xFF\\xFEa\\x00\\x00\\xD8b\\x00c",
         "a&#65533;b&#65533;"},
        {"only a mark", "\\xEF\\xBB\\xBF", ""},
        // An overlong form is no UTF-8: the page is the host's own bytes.
        {"the host's bytes holding an overlong form", "<p>\\xE0\\x80\\xAF</p>", "<p>\xE0\x80\xAF</p>"},
    };
    for (const auto& c : cases) {
        Delivery d = EditAndSave("<p>before</p>", c.saved);
        EXPECT_EQ(d.kind, kDeliveredString) << c.form;
        EXPECT_EQ(d.text, c.host) << c.form;
    }
}

// What reads alike in every code page: ASCII, and references for what no
// code page of a host has (in UTF-8, the characters themselves).
TEST_F(TextEncodingTest, WhatNoCodePageHoldsReadsAlikeInEach)
{
    const struct {
        const char* form;
        std::string saved;
        std::string host;
    } cases[] = {
        // Notepad's and VS Code's "UTF-8 with BOM" of a plain page.
        {"UTF-8 with its mark and ASCII after it", "\\xEF\\xBB\\xBF<p>plain</p>\\r\\n", "<p>plain</p>\r\n"},
        // The end with a lead surrogate and a lone byte pending is one error.
        {"UTF-16 LE ending in a lead surrogate and a lone byte", "\\xFF\\xFEa\\x00\\x3D\\xD8\\xF9", "a&#65533;"},
        {"UTF-16 BE ending in a lead surrogate and a lone byte", "\\xFE\\xFF\\x00a\\xD8\\x3D\\xF9", "a&#65533;"},
        {"UTF-16 LE ending in a lone byte", "\\xFF\\xFEa\\x00\\xF9", "a&#65533;"},
        // A pair never split where a run is halved down to what is lacked.
        {"UTF-8, an emoji after a letter the code page lacks", "\\xD7\\x90\\xF0\\x9F\\x98\\x80x",
         "&#1488;&#128512;x"},
        {"UTF-16 LE, an emoji after a letter the code page lacks",
         "\\xFF\\xFE\\xD0\\x05\\x3D\\xD8\\x00\\xDEx\\x00", "&#1488;&#128512;x"},
        {"UTF-8, letters lacked on both sides of an emoji",
         "\\xD7\\x90\\xD7\\x91\\xD7\\x92\\xF0\\x9F\\x98\\x80\\xD7\\x93", "&#1488;&#1489;&#1490;&#128512;&#1491;"},
        // UTF-32 by its marks, and UTF-16 without one by its zeros: the whole
        // page, never a part of it.
        {"UTF-32 LE with its mark", "\\xFF\\xFE\\x00\\x00<\\x00\\x00\\x00p\\x00\\x00\\x00\\x00\\xF6\\x01\\x00\\xD0\\x05\\x00\\x00",
         "<p&#128512;&#1488;"},
        {"UTF-32 BE with its mark", "\\x00\\x00\\xFE\\xFF\\x00\\x00\\x00<\\x00\\x00\\x00p\\x00\\x01\\xF6\\x00\\x00\\x11\\x00\\x00",
         "<p&#128512;&#65533;"},
        {"UTF-16 LE without a mark", "<\\x00p\\x00>\\x00\\xD0\\x05h\\x00i\\x00", "<p>&#1488;hi"},
        {"UTF-16 BE without a mark", "\\x00<\\x00p\\x00>\\x05\\xD0\\x00h\\x00i", "<p>&#1488;hi"},
        // A stray NUL in bytes that are no UTF-16 still ends the text there,
        // and the save, which the host got only part of, is kept.
        {"ASCII with a stray NUL", "<p>ab\\x00cd</p>", "<p>ab"},
        {"ASCII with a NUL second", "a\\x00bcde", "a"},
    };
    BoxCatcher catcher;
    size_t cut = 0;
    for (const auto& c : cases) {
        Delivery d = EditAndSave("<p>before</p>", c.saved);
        EXPECT_EQ(d.kind, kDeliveredString) << c.form;
        EXPECT_EQ(d.text, InHostsCodePage(c.host)) << c.form;
        Call("endEdit");
        cut += RemoveKeptFiles();
    }
    EXPECT_EQ(cut, 2u) << "the saves cut at a NUL were not kept, or another was";
    EXPECT_EQ(catcher.Seen().size(), 2u);
}

// A host that keeps its page as UTF-8 gets UTF-8 back whatever form the
// editor saved it in (Notepad added a mark until 2019): decoded and written
// as UTF-8, the mark dropped, with no references.
TEST_F(TextEncodingTest, AHostWhoseTextIsUtf8GetsUtf8WhateverTheEditorSaved)
{
    const std::string page = "<p>caf\xC3\xA9</p>";
    const struct {
        const char* form;
        std::string saved;
    } cases[] = {
        {"UTF-8 with its mark", "\\xEF\\xBB\\xBF<p>caf\\xC3\\xA9 \\xE2\\x9C\\x93</p>"},
        {"UTF-16 LE with its mark", "\\xFF\\xFE<\\x00p\\x00>\\x00c\\x00a\\x00f\\x00\\xE9\\x00 \\x00\\x13\\x27<\\x00/\\x00p\\x00>\\x00"},
        {"UTF-16 BE without a mark", "\\x00<\\x00p\\x00>\\x00c\\x00a\\x00f\\x00\\xE9\\x00 \\x27\\x13\\x00<\\x00/\\x00p\\x00>"},
        {"UTF-32 LE with its mark", "\\xFF\\xFE\\x00\\x00<\\x00\\x00\\x00p\\x00\\x00\\x00>\\x00\\x00\\x00c\\x00\\x00\\x00a\\x00\\x00\\x00"
                                    "f\\x00\\x00\\x00\\xE9\\x00\\x00\\x00 \\x00\\x00\\x00\\x13\\x27\\x00\\x00<\\x00\\x00\\x00/\\x00\\x00\\x00"
                                    "p\\x00\\x00\\x00>\\x00\\x00\\x00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EditAndSave(page, c.saved).text, "<p>caf\xC3\xA9 \xE2\x9C\x93</p>") << c.form;
}

// A host that keeps its page as UTF-8 bytes gets its bytes back as they are,
// whatever they look like; saved with a mark, the same text without it.
TEST_F(TextEncodingTest, AHostTextThatIsItselfUtf8StaysBytes)
{
    SKIP_UNLESS_CODE_PAGE(1252);
    const std::string page = "<p>caf\xC3\xA9</p>";
    EXPECT_EQ(EditAndSave(page, "!", "append").text, page + "!");
    EXPECT_EQ(EditAndSave(page, "\\xEF\\xBB\\xBFcaf\\xC3\\xA9").text, "caf\xC3\xA9");
    // The next page, in the code page, is read as the editor saved it again.
    EXPECT_EQ(EditAndSave("<p>plain</p>", "caf\\xC3\\xA9").text, "caf\xE9");
}

TEST_F(TextEncodingTest, EditorEncodingUtf8GivesTheEditorUtf8WithItsMark)
{
    SKIP_UNLESS_CODE_PAGE(1252);
    for (const char* value : {"UTF-8", "utf8"}) {
        SetEncoding(value);
        // The editor changes one word and saves without a mark, as it read.
        Delivery d = EditAndSave("<p>caf\xE9 \x80</p>", "\\xE4\\xB8\\xAD", "substitute", "caf\\xC3\\xA9");
        EXPECT_EQ(d.text, "<p>&#20013; \x80</p>") << value;
        NextLog();
        SetEditorScript("QH_EDITOR_ACTION", "none");
        ASSERT_EQ(Call("startEdit", {StringArg(workDir), StringArg("<p>caf\xE9 \x80</p>")}).number, 1);
        ASSERT_TRUE(WaitEditorExit(logPath));
        EXPECT_EQ(ReadFileBytes(TempFile()), "\xEF\xBB\xBF<p>caf\xC3\xA9 \xE2\x82\xAC</p>") << value;
        EXPECT_EQ(Call("getEdit").text, "<p>caf\xE9 \x80</p>") << value << ": unchanged, the host's own text";
    }
    // A page that is UTF-8 already goes after the mark as its own bytes (the
    // editor shows "caf\xC3\xA9", not its bytes read as the code page), and
    // what the user types comes back in UTF-8: a page declaring UTF-8 with
    // only ASCII in it is such a page too.
    SetEncoding("UTF-8");
    for (const std::string& page : {std::string("caf\xC3\xA9"), std::string("<meta charset=\"utf-8\"><p>cafe")}) {
        EXPECT_EQ(EditAndSave(page, "", "touch").text, page);
        EXPECT_EQ(ReadFileBytes(TempFile()), "\xEF\xBB\xBF" + page);
        EXPECT_EQ(EditAndSave(page, "\\xC3\\xBC", "append").text, page + "\xC3\xBC") << page;
    }
}

TEST_F(TextEncodingTest, ANSIOrNoEncodingWritesTheHostsBytes)
{
    SKIP_UNLESS_CODE_PAGE(1252);
    for (const char* value : {"ANSI", "", "ansi"}) {
        SetEncoding(value);
        NextLog();
        ASSERT_EQ(Call("startEdit", {StringArg(workDir), StringArg("caf\xE9")}).number, 1) << value;
        ASSERT_TRUE(WaitEditorExit(logPath));
        EXPECT_EQ(ReadFileBytes(TempFile()), "caf\xE9") << value;
    }
}

TEST_F(TextEncodingTest, AnUnknownEncodingShowsTheBoxAndStartsNothing)
{
    SKIP_UNLESS_CODE_PAGE(1252);
    SetEncoding("Latin-1");
    BoxCatcher catcher;
    NextLog();
    Delivery d = Call("startEdit", {StringArg(workDir), StringArg("caf\xE9")});
    EXPECT_EQ(d.kind, kDeliveredBool);
    EXPECT_EQ(d.number, 0);
    ASSERT_EQ(catcher.Seen().size(), 1u);
    const std::string text = catcher.Seen()[0].text;
    for (const char* word : {"\"Latin-1\"", "\"UTF-8\"", "\"ANSI\"", "EditorEncoding"})
        EXPECT_NE(text.find(word), std::string::npos) << word << " in: " << text;
    bool exists = true;
    ReadFileBytes(logPath, &exists);
    EXPECT_FALSE(exists) << "an editor was started";
    ReadFileBytes(TempFile(), &exists);
    EXPECT_FALSE(exists) << "the temporary file was written";
}

// A page mostly of kana and kanji saved as UTF-16 without a mark, its markup
// the only ASCII, comes back whole in either order: an ideographic space
// (U+3000) and U+4E00 put zeros in low bytes. Without a mark the read-back
// is never cut at such a zero.
TEST_F(TextEncodingTest, AMostlyCjkPageInUtf16WithoutAMarkComesBackWhole)
{
    std::string expected;
    if (GetACP() == 932)
        expected = "<p>\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x95\xB6\x8F\xCD\x81\x40\x88\xEA\x8D\x73\x96\xDA</p>";
    else if (GetACP() == 1252)
        expected = "<p>&#26085;&#26412;&#35486;&#12398;&#25991;&#31456;&#12288;&#19968;&#34892;&#30446;</p>";
    else if (GetACP() == CP_UTF8)
        expected = "<p>\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x80\x80\xE4\xB8\x80"
                   "\xE8\xA1\x8C\xE7\x9B\xAE</p>";
    else
        GTEST_SKIP() << "the page is written for code pages 1252, 932 and 65001, not " << GetACP();
    const struct {
        const char* form;
        std::string saved;
    } cases[] = {
        {"LE", "<\\x00p\\x00>\\x00\\xE5\\x65\\x2C\\x67\\x9E\\x8A\\x6E\\x30\\x87\\x65\\xE0\\x7A\\x00\\x30\\x00\\x4E\\x4C\\x88\\xEE\\x76<\\x00/\\x00p\\x00>\\x00"},
        {"BE", "\\x00<\\x00p\\x00>\\x65\\xE5\\x67\\x2C\\x8A\\x9E\\x30\\x6E\\x65\\x87\\x7A\\xE0\\x30\\x00\\x4E\\x00\\x88\\x4C\\x76\\xEE\\x00<\\x00/\\x00p\\x00>"},
    };
    BoxCatcher catcher;
    for (const auto& c : cases) {
        Delivery d = EditAndSave("<p>before</p>", c.saved);
        EXPECT_EQ(d.text, expected) << c.form;
        Call("endEdit");
        bool exists = true;
        ReadFileBytes(TempFile(), &exists);
        EXPECT_FALSE(exists) << c.form << ": the page read whole was not removed";
        RemoveKeptFiles();
    }
    EXPECT_TRUE(catcher.Seen().empty()) << "a page read whole was kept as one the host lacks";
}

// A page in ASCII is a UTF-8 page by a declaration only as browsers read
// one: a letter the user types comes back in UTF-8 there, and in the code
// page where what looks like one declares nothing, or declares another
// encoding first.
TEST_F(TextEncodingTest, AnAsciiPageIsAUtf8PageByADeclarationAsBrowsersReadIt)
{
    const std::string inCodePage = GetACP() == 1252 ? "\xE9" : InHostsCodePage("&#233;");
    const struct {
        const char* page;
        bool utf8;
    } cases[] = {
        {"<meta charset=\"utf-8\"><p>caf", true},
        {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\"><p>caf", true},
        {"<!-- x --><meta name=x charset='no-such'><meta/charset=unicode-1-1-utf-8><p>caf", true},
        {"<!-- <meta charset=\"utf-8\"> --><p>caf", false},
        {"<meta name=\"description\" content=\"charset=utf-8\"><p>caf", false},
        {"<meta charset=\"windows-1252\"><meta charset=\"utf-8\"><p>caf", false},
        {"<metadata charset=\"utf-8\"></metadata><p>caf", false},
    };
    for (const auto& c : cases) {
        const std::string page = c.page;
        EXPECT_EQ(EditAndSave(page, "\\xC3\\xA9", "append").text, page + (c.utf8 ? "\xC3\xA9" : inCodePage)) << page;
    }
}
