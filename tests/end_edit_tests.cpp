// What "endEdit" leaves: it removes only a text the host has (the one it
// read back, still as it was), or the module's own text when the host read
// nothing back (the user declined the edit). Any other save is kept under a
// dated name with a box; without an edit of its own the module touches
// nothing at all.
#include "editor_fixture.h"

#include <functional>
#include <string>
#include <vector>

#include "tools/host/faults.h"

static const char kTempName[] = "QuillhavenTemp.html";

class EndEditTest : public EditorTest {
protected:
    std::string TempFile() { return workDir + "\\" + kTempName; }
    std::vector<std::string> KeptFiles() { return FilesMatching(workDir, "QuillhavenTemp-*.html"); }
    bool StartEdit(const std::string& dir, const std::string& text)
    {
        NextLog();
        SetEditorScript("QH_EDITOR_ACTION", "none");
        Delivery d = Call("startEdit", {StringArg(dir), StringArg(text)});
        if (d.number == 1) {
            EXPECT_TRUE(WaitEditorExit(logPath));
        }
        return d.number == 1;
    }
    // Where the text is now: the temporary file, a kept file, or nowhere.
    // Where a file that begins with text is (a save holding a NUL goes on
    // past it).
    std::string WhereIs(const std::string& text)
    {
        bool exists = false;
        std::string inFile = ReadFileBytes(TempFile(), &exists);
        if (exists && inFile.substr(0, text.size()) == text)
            return "in the temporary file";
        for (const std::string& kept : KeptFiles()) {
            if (ReadFileBytes(workDir + "\\" + kept).substr(0, text.size()) == text)
                return "kept";
        }
        return "gone";
    }
};

static FILETIME WriteTimeOf(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    ZeroMemory(&data, sizeof(data));
    GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

static void SetWriteTime(const std::string& path, FILETIME time)
{
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SetFileTime(file, NULL, NULL, &time);
    CloseHandle(file);
}

TEST_F(EndEditTest, ASaveTheHostDoesNotHaveOutlivesEndEdit)
{
    const std::string saved = "<p>the user's save</p>";
    const std::string longSave = saved + std::string(300 * 1024 + 5, 'z');
    const struct {
        const char* road;
        std::function<void()> walk;  // up to the host's endEdit
        const char* where;                       // of the saved text afterwards
        size_t boxes;
    } roads[] = {
        {"an endEdit with no edit of its own, in the document's folder as the current directory",
         [&] {
             WriteFileBytes(TempFile(), saved);
             std::string before = CurrentDir();
             SetCurrentDirectoryA(workDir.c_str());
             EXPECT_EQ(Call("getEdit").kind, kDeliveredNothing);
             Call("endEdit");
             SetCurrentDirectoryA(before.c_str());
         },
         "in the temporary file", 0},
        // A startEdit refused elsewhere changes nothing: the edit before it
        // is read back and ended as ever.
        {"a startEdit refused elsewhere, then the edit before it read back and ended",
         [&] {
             ASSERT_TRUE(StartEdit(workDir, "<p>the host's</p>"));
             WriteFileBytes(TempFile(), saved);
             EXPECT_FALSE(StartEdit(workDir + "\\no-such-folder", "<p>another</p>"));
             EXPECT_EQ(Call("getEdit").text, saved);
             Call("endEdit");
         },
         "gone", 0},
        // An endEdit right after a refused startEdit ends, to the host, the
        // call it just made: the live edit's save is not a declined edit.
        {"a save, a startEdit refused elsewhere, then ended with nothing read back",
         [&] {
             ASSERT_TRUE(StartEdit(workDir, "<p>the host's</p>"));
             WriteFileBytes(TempFile(), saved);
             EXPECT_FALSE(StartEdit(workDir + "\\no-such-folder", "<p>another</p>"));
             Call("endEdit");
         },
         "kept", 1},
        {"the host's text as written, a startEdit refused elsewhere, then ended",
         [&] {
             ASSERT_TRUE(StartEdit(workDir, saved));
             EXPECT_FALSE(StartEdit(workDir + "\\no-such-folder", "<p>another</p>"));
             Call("endEdit");
         },
         "gone", 0},
        // The next edit there tells the text read back by its bytes.
        {"a save of the same size with the same time stamp after the read-back, then the next edit",
         [&] {
             ASSERT_TRUE(StartEdit(workDir, "<p>the host's</p>"));
             WriteFileBytes(TempFile(), std::string(saved.size(), 'x'));
             FILETIME stamp = WriteTimeOf(TempFile());
             EXPECT_EQ(Call("getEdit").text, std::string(saved.size(), 'x'));
             WriteFileBytes(TempFile(), saved);
             SetWriteTime(TempFile(), stamp);
             ASSERT_TRUE(StartEdit(workDir, "<p>next</p>"));
         },
         "kept", 1},
        // What the host got, or did not get all of, by the file's bytes.
        {"a save holding a NUL, which the host got only up to it",
         [&] {
             ASSERT_TRUE(StartEdit(workDir, "<p>the host's</p>"));
             WriteFileBytes(TempFile(), saved + std::string(1, '\0') + "<p>and more</p>");
             EXPECT_EQ(Call("getEdit").text, saved);
             Call("endEdit");
         },
         "kept", 1},
        {"a save of the same size with the same time stamp after the read-back",
         [&] {
             ASSERT_TRUE(StartEdit(workDir, "<p>the host's</p>"));
             std::string before(saved.size(), 'x');
             WriteFileBytes(TempFile(), before);
             FILETIME stamp = WriteTimeOf(TempFile());
             EXPECT_EQ(Call("getEdit").text, before);
             WriteFileBytes(TempFile(), saved);
             SetWriteTime(TempFile(), stamp);
             Call("endEdit");
         },
         "kept", 1},
        // Known by every byte: one changed in a long save is a change.
        {"a long save with one byte changed, of the same size and time stamp, after the read-back",
         [&] {
             ASSERT_TRUE(StartEdit(workDir, "<p>the host's</p>"));
             std::string before = longSave;
             before[before.size() - 100000] = 'y';
             WriteFileBytes(TempFile(), before);
             FILETIME stamp = WriteTimeOf(TempFile());
             EXPECT_EQ(Call("getEdit").text, before);
             WriteFileBytes(TempFile(), longSave);
             SetWriteTime(TempFile(), stamp);
             Call("endEdit");
         },
         "kept", 1},
        // Two letters changed side by side, as a year ("2019" saved as "2021").
        {"a save changing a year after the read-back",
         [&] {
             ASSERT_TRUE(StartEdit(workDir, "<p>the host's</p>"));
             WriteFileBytes(TempFile(), saved + std::string(28, ' ') + "<p>(c) 2019</p>");
             Call("getEdit");
             WriteFileBytes(TempFile(), saved + std::string(28, ' ') + "<p>(c) 2021</p>");
             Call("endEdit");
         },
         "kept", 1},
        {"a save after the read-back",
         [&] {
             ASSERT_TRUE(StartEdit(workDir, "<p>the host's</p>"));
             WriteFileBytes(TempFile(), "<p>read back</p>");
             EXPECT_EQ(Call("getEdit").text, "<p>read back</p>");
             WriteFileBytes(TempFile(), saved);
             Call("endEdit");
         },
         "kept", 1},
        {"a save after a getEdit that found none (a save by rename, caught between its steps)",
         [&] {
             ASSERT_TRUE(StartEdit(workDir, "<p>the host's</p>"));
             DeleteFileA(TempFile().c_str());
             EXPECT_EQ(Call("getEdit").kind, kDeliveredNothing);
             WriteFileBytes(TempFile(), saved);
             Call("endEdit");
         },
         "kept", 1},
        // The usual roads leave nothing and say nothing.
        {"read back, then ended",
         [&] {
             ASSERT_TRUE(StartEdit(workDir, "<p>the host's</p>"));
             WriteFileBytes(TempFile(), saved);
             EXPECT_EQ(Call("getEdit").text, saved);
             Call("endEdit");
         },
         "gone", 0},
        {"declined: ended with nothing read back",
         [&] {
             ASSERT_TRUE(StartEdit(workDir, "<p>the host's</p>"));
             WriteFileBytes(TempFile(), saved);
             Call("endEdit");
         },
         "gone", 0},
    };
    for (const auto& r : roads) {
        SCOPED_TRACE(r.road);
        BoxCatcher catcher;
        r.walk();
        EXPECT_EQ(WhereIs(saved), r.where);
        ASSERT_EQ(catcher.Seen().size(), r.boxes);
        if (r.boxes == 1) {
            ASSERT_EQ(KeptFiles().size(), 1u);
            EXPECT_NE(catcher.Seen()[0].text.find(KeptFiles()[0]), std::string::npos) << catcher.Seen()[0].text;
        }
        // The next road starts from an empty folder, the host's edit over.
        Call("endEdit");
        for (const std::string& kept : KeptFiles())
            DeleteFileA((workDir + "\\" + kept).c_str());
        DeleteFileA(TempFile().c_str());
    }
}

// A read that moves fewer bytes than asked (the injector halves getEdit's
// first): the text read back in pieces of other sizes than endEdit's is
// still known as the one the host has, and goes.
class ShortReadEndEditTest : public EndEditTest {
protected:
    void SetUp() override
    {
        g_onPluginLoaded = InjectFaults;
        EndEditTest::SetUp();
    }
    void TearDown() override
    {
        PlanFaults(kFaultNone, 0);
        EndEditTest::TearDown();
        g_onPluginLoaded = NULL;
    }
};

TEST_F(ShortReadEndEditTest, ATextReadBackInPiecesIsKnownAgain)
{
    const std::string text = "<p>read in pieces</p>" + std::string(100001, 'z');
    ASSERT_TRUE(StartEdit(workDir, "<p>the host's</p>"));
    WriteFileBytes(TempFile(), text);
    PlanFaults(kShortNth, 1);
    EXPECT_EQ(Call("getEdit").text, text);
    EXPECT_EQ(FaultsMade(), 1) << "no read was made short";
    PlanFaults(kFaultNone, 0);
    BoxCatcher catcher;
    Call("endEdit");
    EXPECT_EQ(WhereIs(text), "gone");
    EXPECT_TRUE(catcher.Seen().empty());
}

// The edit a refused startEdit leaves behind is no one's to remove: a
// leftover another program holds past the bound stays where it is.
TEST_F(EndEditTest, ALeftoverARefusedStartEditCouldNotKeepOutlivesEndEdit)
{
    const std::string saved = "<p>saved by a host that died</p>";
    WriteFileBytes(TempFile(), saved);
    HANDLE held = CreateFileA(TempFile().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, 0, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::string probe = workDir + "\\probe.html";
    if (MoveFileA(TempFile().c_str(), probe.c_str())) {
        MoveFileA(probe.c_str(), TempFile().c_str());
        CloseHandle(held);
        GTEST_SKIP() << "a file held open without FILE_SHARE_DELETE was renamed all the same here";
    }
    BoxCatcher catcher;
    EXPECT_FALSE(StartEdit(workDir, "<p>new</p>"));
    CloseHandle(held);
    EXPECT_EQ(Call("getEdit").kind, kDeliveredNothing);
    Call("endEdit");
    EXPECT_EQ(WhereIs(saved), "in the temporary file");
    EXPECT_EQ(catcher.Seen().size(), 1u) << "the refusal's box, and no other";
}
