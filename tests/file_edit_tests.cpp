// "run" and "updated": whether the file the host named was written since the
// editor was launched on it.
#include "editor_fixture.h"

#include <string>
#include <vector>

// Fixture helpers for the "run"/"updated" tests; each launch goes through RunEditor, so the log
// and editor script are reset before every call.
class FileEditTest : public EditorTest {
protected:
    // "run" on a path with an editor that does what it is told and exits.
    bool RunEditor(const std::string& path, const char* action, const std::string& text = "")
    {
        NextLog();
        SetEditorScript("QH_EDITOR_ACTION", action);
        SetEditorScript("QH_EDITOR_TEXT", text);
        Delivery d = Call("run", {StringArg(path)});
        EXPECT_EQ(d.kind, kDeliveredBool);
        // Short-circuits: when "run" reports failure there is no editor to wait for, so the helper
        // returns false without waiting.
        return d.number != 0 && WaitEditorExit(logPath);
    }
    bool Updated()
    {
        Delivery d = Call("updated");
        EXPECT_EQ(d.kind, kDeliveredBool);
        return d.number != 0;
    }
    // Moves a file's last-write time away from now, so that a save in the
    // same clock tick still shows as a change.
    void Age(const std::string& path)
    {
        HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, NULL,
                                  OPEN_EXISTING, 0, NULL);
        // ASSERT_NE in a void helper returns from Age only; the calling test goes on.
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        FILETIME old = {0x12345678, 0x01D00000};
        SetFileTime(file, NULL, NULL, &old);
        CloseHandle(file);
    }
};

TEST_F(FileEditTest, NothingLaunchedYetMeansNotUpdated)
{
    EXPECT_FALSE(Updated());
}

TEST_F(FileEditTest, ClosedWithoutSavingIsNotUpdatedButASaveIsAndStaysSo)
{
    std::string page = workDir + "\\page.html";
    WriteFileBytes(page, "<p>one</p>");
    // Aged first, so the editor's later write cannot share the original's timestamp and be missed.
    Age(page);
    ASSERT_TRUE(RunEditor(page, "none"));
    EXPECT_FALSE(Updated());

    // A second launch on the same file: the outcome of the first launch must not carry over into
    // this one's answer.
    ASSERT_TRUE(RunEditor(page, "append", "<p>two</p>"));
    EXPECT_TRUE(Updated());
    // Asking has no side effect on the launch's record, so the answer stays the same until the
    // next launch.
    EXPECT_TRUE(Updated()) << "asking again changes nothing";
    EXPECT_EQ(ReadFileBytes(page), "<p>one</p><p>two</p>");
}

TEST_F(FileEditTest, ASaveOfTheSameBytesStillCountsAsAChange)
{
    std::string page = workDir + "\\page.html";
    WriteFileBytes(page, "same");
    Age(page);
    // "touch" writes the same bytes back, so a true result here shows the comparison is not made
    // on content.
    ASSERT_TRUE(RunEditor(page, "touch"));
    EXPECT_TRUE(Updated());
    EXPECT_EQ(ReadFileBytes(page), "same");
}

TEST_F(FileEditTest, TheLatestLaunchIsTheOneCompared)
{
    std::string a = workDir + "\\a.html";
    std::string b = workDir + "\\b.html";
    WriteFileBytes(a, "a");
    WriteFileBytes(b, "b");
    Age(a);
    Age(b);
    ASSERT_TRUE(RunEditor(a, "append", "!"));
    EXPECT_TRUE(Updated());
    // a was changed by the earlier launch, yet the answer is now false: only b, the latest launch,
    // is compared.
    ASSERT_TRUE(RunEditor(b, "none"));
    EXPECT_FALSE(Updated()) << "b was not written";
}

// Each "updated" searches the directory for the file: a search left open
// holds a kernel handle on Windows and a heap block under Wine.
TEST_F(FileEditTest, AskingAThousandTimesHoldsNothing)
{
    std::string page = workDir + "\\page.html";
    WriteFileBytes(page, "p");
    ASSERT_TRUE(RunEditor(page, "none"));
    // The watcher is gone and one call is already made, so its handles and any first-call
    // allocation are in the baseline rather than counted as growth.
    ASSERT_TRUE(WaitWatcherEnded());
    Updated();
    int handles = CountHandles();
    long long heap = ProcessHeapBytesInUse();
    // A negative value is how the helper says the heap can't be walked; the handle count alone is
    // not enough to pass.
    if (heap < 0)
        GTEST_SKIP() << "the process heap can't be walked here";
    int changed = 0;
    for (int i = 0; i < 1000; i++)
        changed += Updated() ? 1 : 0;
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(CountHandles(), handles);
    // 16 KB over 1000 calls: even 17 bytes kept per call (17,000 bytes) would fail.
    EXPECT_LT(ProcessHeapBytesInUse() - heap, 16 * 1024) << "bytes kept by a thousand calls";
}

TEST_F(FileEditTest, FileMissingAtLaunchCountsAsUpdatedOnceItExists)
{
    std::string page = workDir + "\\new.html";
    ASSERT_TRUE(RunEditor(page, "none"));
    // Missing at launch and still missing: no change yet.
    EXPECT_FALSE(Updated());
    WriteFileBytes(page, "now here");
    EXPECT_TRUE(Updated());
}

TEST_F(FileEditTest, FileDeletedAfterLaunchCountsAsUpdated)
{
    std::string page = workDir + "\\gone.html";
    WriteFileBytes(page, "x");
    ASSERT_TRUE(RunEditor(page, "none"));
    EXPECT_FALSE(Updated());
    // Deletion after launch is a change, just as a write is.
    ASSERT_TRUE(DeleteFileA(page.c_str()));
    EXPECT_TRUE(Updated());
}

TEST_F(FileEditTest, EditorMissingLeavesThePreviousRecord)
{
    std::string a = workDir + "\\a.html";
    WriteFileBytes(a, "a");
    Age(a);
    ASSERT_TRUE(RunEditor(a, "none"));
    // With the uninstall entry gone, the next "run" finds no editor.
    RemoveUninstallEntry();
    std::string b = workDir + "\\b.html";
    {
        BoxCatcher catcher;
        // The catcher lives in this block so only the failed run's box is counted: exactly one.
        EXPECT_EQ(Call("run", {StringArg(b)}).number, 0);
        EXPECT_EQ(catcher.Seen().size(), 1u);
    }
    WriteFileBytes(a, "a2");
    // Rewriting a shows the failed run on b left a's launch as the one compared.
    EXPECT_TRUE(Updated()) << "still speaks of a";
}

TEST_F(FileEditTest, AnEditorSetUpBy64BitSetupIsFoundAndStarted)
{
    // Only a 32-bit process on 64-bit Windows sees two registry views.
    if (!RunsOnWow64())
        GTEST_SKIP() << "32-bit Windows has a single registry view";
    RemoveUninstallEntry();
    // The entry exists only in the 64-bit view, so "run" must look there to find the editor.
    SetUninstallString(installDir + "\\SCRINST.EXE /R", KEY_WOW64_64KEY);
    std::string page = workDir + "\\page.html";
    WriteFileBytes(page, "p");
    BoxCatcher catcher;
    ASSERT_TRUE(RunEditor(page, "append", "+"));
    EXPECT_TRUE(catcher.Seen().empty()) << "no not-found box";
    // The uninstall string names SCRINST.EXE, yet the program started is Scrivlet.exe in the same
    // folder.
    EXPECT_EQ(LogValue(ReadLog(logPath), "module"), installDir + "\\Scrivlet.exe");
    EXPECT_TRUE(Updated());
}

TEST_F(FileEditTest, RelativePathIsResolvedAgainstTheCurrentDirectory)
{
    // Results are taken into locals and the directory restored before any ASSERT, so a failure
    // can't leave the process in workDir for later tests.
    std::string saved = CurrentDir();
    ASSERT_TRUE(SetCurrentDirectoryA(workDir.c_str()));
    WriteFileBytes("rel.html", "r");
    Age(workDir + "\\rel.html");
    bool ran = RunEditor("rel.html", "append", "+");
    std::string file = LogValue(ReadLog(logPath), "file");
    bool updated = Updated();
    SetCurrentDirectoryA(saved.c_str());
    ASSERT_TRUE(ran);
    EXPECT_EQ(file, "rel.html") << "the path goes to the editor as the host gave it";
    EXPECT_TRUE(updated);
    EXPECT_EQ(ReadFileBytes(workDir + "\\rel.html"), "r+");
}

// The record is the file the editor opened, made full at "run": a host that
// changes its current directory afterwards (a file dialog does) still asks
// about that file.
TEST_F(FileEditTest, ARelativePathIsTheSameFileAfterTheCurrentDirectoryChanges)
{
    std::string saved = CurrentDir();
    ASSERT_TRUE(SetCurrentDirectoryA(workDir.c_str()));
    WriteFileBytes("rel.html", "r");
    Age(workDir + "\\rel.html");
    bool ran = RunEditor("rel.html", "none");
    std::vector<std::string> log = ReadLog(logPath);
    // Moved after launch, as a host's file dialog would, before asking.
    SetCurrentDirectoryA(installDir.c_str());
    bool unsaved = Updated();
    SetCurrentDirectoryA(saved.c_str());
    ASSERT_TRUE(ran);
    EXPECT_EQ(LogValue(log, "file"), "rel.html") << "the path goes to the editor as the host gave it";
    EXPECT_EQ(LogValue(log, "cwd"), workDir) << "started in the host's current directory";
    EXPECT_FALSE(unsaved) << "an unsaved file counted as written once the current directory moved";
}
