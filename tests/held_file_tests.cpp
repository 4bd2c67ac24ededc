// A temporary file another program holds for a moment, as a virus scanner,
// the search indexer or a sync tool does right after a save: within about a
// second the edit goes through as if nothing held it; past that the host is
// told with a box, and the user's saved edit is never deleted unread.
#include "editor_fixture.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "tools/host/faults.h"
#include "tools/host/guard_heap.h"

// Another program's open of the file, sharing nothing, let go after ms or
// when Release is called, whichever comes first; with save, an editor's
// that writes save through it just before it lets go.
class Holder {
public:
    ~Holder() { Release(); }
    bool Hold(const std::string& path, DWORD ms, const std::string& save = "")
    {
        save_ = save;
        file_ = CreateFileA(path.c_str(), GENERIC_READ | (save.empty() ? 0 : GENERIC_WRITE), 0, NULL, OPEN_EXISTING,
                            0, NULL);
        if (file_ == INVALID_HANDLE_VALUE)
            return false;
        ms_ = ms;
        release_ = CreateEventA(NULL, TRUE, FALSE, NULL);
        thread_ = CreateThread(NULL, 0, LetGo, this, 0, NULL);
        return release_ != NULL && thread_ != NULL;
    }
    void Release()
    {
        if (thread_ != NULL) {
            SetEvent(release_);
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
            thread_ = NULL;
        }
        if (release_ != NULL)
            CloseHandle(release_);
        release_ = NULL;
        if (file_ != INVALID_HANDLE_VALUE)
            CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }

private:
    static DWORD WINAPI LetGo(void* self)
    {
        Holder* h = (Holder*)self;
        WaitForSingleObject(h->release_, h->ms_);
        if (!h->save_.empty()) {
            DWORD written = 0;
            SetFilePointer(h->file_, 0, NULL, FILE_BEGIN);
            SetEndOfFile(h->file_);
            WriteFile(h->file_, h->save_.data(), (DWORD)h->save_.size(), &written, NULL);
        }
        CloseHandle(h->file_);
        h->file_ = INVALID_HANDLE_VALUE;
        return 0;
    }
    HANDLE file_ = INVALID_HANDLE_VALUE;
    HANDLE release_ = NULL;
    HANDLE thread_ = NULL;
    DWORD ms_ = 0;
    std::string save_;
};

// Well inside the module's bound of about a second, and well past it.
static const DWORD kMoment = 150;

class HeldFileTest : public EditorTest {
protected:
    std::string TempFile() { return workDir + "\\QuillhavenTemp.html"; }
    std::vector<std::string> KeptFiles() { return FilesMatching(workDir, "QuillhavenTemp-*.html"); }
    // "startEdit" with an editor that saves text and exits.
    void EditAndSave(const std::string& hostText, const std::string& saved)
    {
        NextLog();
        SetEditorScript("QH_EDITOR_ACTION", "replace");
        SetEditorScript("QH_EDITOR_TEXT", saved);
        ASSERT_EQ(Call("startEdit", {StringArg(workDir), StringArg(hostText)}).number, 1);
        ASSERT_TRUE(WaitEditorExit(logPath));
    }
    void Hold(Holder* holder, DWORD ms)
    {
        ASSERT_TRUE(holder->Hold(TempFile(), ms)) << "the test could not hold " << TempFile();
        // Sharing nothing, the hold refuses the module's own kind of open.
        HANDLE probe = CreateFileA(TempFile().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                   OPEN_EXISTING, 0, NULL);
        ASSERT_EQ(probe, INVALID_HANDLE_VALUE) << "the hold shares the file";
        ASSERT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    }
};

// The host sees nothing of a hold that ends within the bound: the edit's
// read, its removal, and the next edit over the host's own text.
TEST_F(HeldFileTest, AMomentsHoldCostsTheHostNothing)
{
    BoxCatcher catcher;
    EditAndSave("<p>before</p>", "<p>saved</p>");
    {
        Holder scanner;
        Hold(&scanner, kMoment);
        Delivery d = Call("getEdit");
        EXPECT_EQ(d.kind, kDeliveredString) << "getEdit right after the save";
        EXPECT_EQ(d.text, "<p>saved</p>");
    }
    {
        // Over the text the host just read back.
        Holder scanner;
        Hold(&scanner, kMoment);
        NextLog();
        SetEditorScript("QH_EDITOR_ACTION", "none");
        EXPECT_EQ(Call("startEdit", {StringArg(workDir), StringArg("<p>next</p>")}).number, 1);
        EXPECT_TRUE(WaitEditorExit(logPath)) << "the editor was not started";
        EXPECT_EQ(ReadFileBytes(TempFile()), "<p>next</p>");
    }
    {
        // Over a file that holds the very text: compared, not kept.
        WriteFileBytes(TempFile(), "<p>same</p>");
        Holder scanner;
        Hold(&scanner, kMoment);
        NextLog();
        SetEditorScript("QH_EDITOR_ACTION", "none");
        EXPECT_EQ(Call("startEdit", {StringArg(workDir), StringArg("<p>same</p>")}).number, 1);
        EXPECT_TRUE(WaitEditorExit(logPath)) << "the editor was not started";
    }
    {
        Holder scanner;
        Hold(&scanner, kMoment);
        Call("endEdit");
        bool exists = true;
        ReadFileBytes(TempFile(), &exists);
        EXPECT_FALSE(exists) << "endEdit left the file";
    }
    EXPECT_TRUE(KeptFiles().empty());
    for (const auto& box : catcher.Seen())
        ADD_FAILURE() << "a box: " << box.text;
}

// Held past the bound: "getEdit" delivers nothing and says why, and the
// "endEdit" after it keeps the saved text under a name of its own.
TEST_F(HeldFileTest, AHoldPastTheBoundIsToldAndTheSaveIsKept)
{
    BoxCatcher catcher;
    EditAndSave("<p>before</p>", "<p>the user's only copy</p>");
    Holder syncTool;
    Hold(&syncTool, INFINITE);
    Delivery d = Call("getEdit");
    syncTool.Release();
    EXPECT_EQ(d.kind, kDeliveredNothing);
    ASSERT_EQ(catcher.Seen().size(), 1u);
    const std::string told = catcher.Seen()[0].text;
    EXPECT_NE(told.find(TempFile()), std::string::npos) << told;
    EXPECT_NE(told.find("Another program holds it"), std::string::npos) << told;

    Call("endEdit");
    std::vector<std::string> kept = KeptFiles();
    ASSERT_EQ(kept.size(), 1u) << "the save getEdit could not read is gone";
    EXPECT_EQ(ReadFileBytes(workDir + "\\" + kept[0]), "<p>the user's only copy</p>");
    bool exists = true;
    ReadFileBytes(TempFile(), &exists);
    EXPECT_FALSE(exists);
    ASSERT_EQ(catcher.Seen().size(), 2u);
    EXPECT_NE(catcher.Seen()[1].text.find(workDir + "\\" + kept[0]), std::string::npos) << catcher.Seen()[1].text;

    // A getEdit that delivers, or none at all, and endEdit deletes as ever.
    EditAndSave("<p>again</p>", "<p>read</p>");
    EXPECT_EQ(Call("getEdit").text, "<p>read</p>");
    Call("endEdit");
    ReadFileBytes(TempFile(), &exists);
    EXPECT_FALSE(exists);
    EXPECT_EQ(KeptFiles().size(), 1u);
}

// Held past the bound at "startEdit" and at "endEdit": each says so, starts
// nothing or leaves the file, and loses nothing. The refused "startEdit"
// changes nothing: the "endEdit" after it ends the edit before, whose file,
// still held, stays.
TEST_F(HeldFileTest, AHoldPastTheBoundRefusesTheEditOrLeavesTheFile)
{
    BoxCatcher catcher;
    EditAndSave("<p>before</p>", "<p>saved</p>");
    ASSERT_EQ(Call("getEdit").text, "<p>saved</p>");
    Holder indexer;
    Hold(&indexer, INFINITE);
    NextLog();
    Delivery d = Call("startEdit", {StringArg(workDir), StringArg("<p>next</p>")});
    EXPECT_EQ(d.number, 0);
    bool exists = true;
    ReadFileBytes(logPath, &exists);
    EXPECT_FALSE(exists) << "an editor was started";
    Call("endEdit");
    indexer.Release();
    EXPECT_EQ(ReadFileBytes(TempFile()), "<p>saved</p>");
    EXPECT_TRUE(KeptFiles().empty());
    ASSERT_EQ(catcher.Seen().size(), 2u);

    EditAndSave("<p>again</p>", "<p>read back</p>");
    ASSERT_EQ(Call("getEdit").text, "<p>read back</p>");
    Hold(&indexer, INFINITE);
    Call("endEdit");
    indexer.Release();
    EXPECT_EQ(ReadFileBytes(TempFile()), "<p>read back</p>");
    std::vector<BoxCatcher::Box> boxes = catcher.Seen();
    ASSERT_EQ(boxes.size(), 3u);
    for (const auto& box : boxes) {
        EXPECT_NE(box.text.find(TempFile()), std::string::npos) << box.text;
        EXPECT_NE(box.text.find("Another program holds it"), std::string::npos) << box.text;
    }
}

// An editor that holds the file while it saves as the host ends the edit:
// the save, of the same size, lands while "endEdit" waits, and is kept,
// never removed for the text the host read before it.
TEST_F(HeldFileTest, ASaveThatLandsWhileEndEditWaitsIsKept)
{
    BoxCatcher catcher;
    EditAndSave("<p>before</p>", "<p>read back</p>");
    ASSERT_EQ(Call("getEdit").text, "<p>read back</p>");
    Holder editor;
    ASSERT_TRUE(editor.Hold(TempFile(), kMoment, "<p>held save</p>"));
    Call("endEdit");
    editor.Release();
    std::vector<std::string> kept = KeptFiles();
    ASSERT_EQ(kept.size(), 1u) << "the save was removed";
    EXPECT_EQ(ReadFileBytes(workDir + "\\" + kept[0]), "<p>held save</p>");
    EXPECT_EQ(catcher.Seen().size(), 1u);
}

// With the module's pauses counted by the test host's injector: a hold past
// the bound is told within two seconds of the host's call, and another
// program that opens the file while the module has it open, sharing as an
// editor loading it or a virus scanner does, gets it.
class HeldFileBoundTest : public HeldFileTest {
protected:
    void SetUp() override
    {
        g_onPluginLoaded = GuardAndInjectFaults;
        HeldFileTest::SetUp();
        PlanFaults(kFaultNone, 0);
    }
    void TearDown() override
    {
        BeforeCall(NULL, NULL, NULL);
        HeldFileTest::TearDown();
        g_onPluginLoaded = GuardModuleHeap;
    }
};

TEST_F(HeldFileBoundTest, AHoldPastTheBoundIsToldWithinTwoSeconds)
{
    BoxCatcher catcher;
    EditAndSave("<p>before</p>", "<p>saved</p>");
    Holder scanner;
    Hold(&scanner, INFINITE);
    PlanFaults(kFaultNone, 0);
    DWORD start = GetTickCount();
    Call("getEdit");
    DWORD took = GetTickCount() - start;
    DWORD paused = PausedMs();
    scanner.Release();
    ASSERT_EQ(catcher.Seen().size(), 1u);
    EXPECT_GT(paused, 0u) << "the module did not try again";
    EXPECT_LE(paused, 2000u) << "the host's thread was held " << paused << " ms before the box";
    printf("a hold past the bound: %lu ms of pauses; the call took %lu ms, the box's close included\n",
           (unsigned long)paused, (unsigned long)took);
    Call("endEdit");
}

struct OtherOpen {
    const char* who;
    DWORD access, share;
    std::string path;
    DWORD error = ERROR_SUCCESS;
    bool made = false;
};

static void OpenAsAnotherProgram(void* context)
{
    OtherOpen* other = (OtherOpen*)context;
    HANDLE file = CreateFileA(other->path.c_str(), other->access, other->share, NULL, OPEN_EXISTING, 0, NULL);
    other->made = true;
    other->error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

TEST_F(HeldFileBoundTest, AnotherProgramOpeningTheFileWhileTheModuleHasItOpenGetsIt)
{
    const struct {
        const char* who;
        DWORD access, share;
    } others[] = {
        {"an editor loading it", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
        {"a virus scanner", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
    };
    for (const auto& o : others) {
        // While "getEdit" reads it, and while "startEdit" writes it.
        for (const char* during : {"ReadFile", "WriteFile"}) {
            EditAndSave("<p>before</p>", "<p>saved</p>");
            OtherOpen other{o.who, o.access, o.share, TempFile()};
            bool reading = std::string(during) == "ReadFile";
            if (!reading) {
                EXPECT_EQ(Call("getEdit").text, "<p>saved</p>") << o.who;  // read back: no leftover
            }
            BeforeCall(during, OpenAsAnotherProgram, &other);
            if (reading) {
                EXPECT_EQ(Call("getEdit").text, "<p>saved</p>") << o.who;
            } else {
                NextLog();
                EXPECT_EQ(Call("startEdit", {StringArg(workDir), StringArg("<p>next</p>")}).number, 1) << o.who;
                EXPECT_TRUE(WaitEditorExit(logPath));
            }
            BeforeCall(NULL, NULL, NULL);
            ASSERT_TRUE(other.made) << o.who << ": the module made no " << during;
            EXPECT_EQ(other.error, (DWORD)ERROR_SUCCESS) << o.who << ", during the module's " << during;
            Call("endEdit");
        }
    }
}

// At endEdit, a program that keeps the file open for writing, sharing
// everything (a sync client, an editor), costs the host no pause: the host's
// text goes once it closes the file, and its save is kept, also one that lands
// between endEdit's look and its delete. An open denied leaves the file
// quietly; on Windows XP the host's text goes all the same. A save whose
// file stays marked (the mark can't be taken back) is copied out first.
static bool g_markStays = false;
TEST_F(HeldFileBoundTest, EndEditLetsAWriterBeAndRemovesOnlyTheHostsText)
{
    const struct {
        const char* what;
        const char* saveBefore;  // the writer saves just before endEdit's call of that name
        bool xp, denied, markStays;
        const char* where;  // of the file afterwards: "gone", "left" or "kept"
    } cases[] = {
        {"a writer holding the host's text", NULL, false, false, false, "gone"},
        {"a writer's save", "CreateFileA", false, false, false, "kept"},
        {"a save between endEdit's look and its delete", "SetFileInformationByHandle", false, false, false, "kept"},
        {"the same, its file's mark not taken back", "SetFileInformationByHandle", false, false, true, "kept"},
        {"an open denied", NULL, false, true, false, "left"},
        {"Windows XP", NULL, true, false, false, "gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BoxCatcher catcher;
        EditAndSave("<p>before</p>", "<p>saved</p>");
        ASSERT_EQ(Call("getEdit").text, "<p>saved</p>");
        HANDLE writer = CreateFileA(TempFile().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                    FILE_SHARE_DELETE, NULL, OPEN_EXISTING, 0, NULL);
        c.denied ? PlanNamedFault("CreateFileA") : PlanFaults(kFaultNone, 0);
        g_markStays = c.markStays;
        BeforeCall(c.saveBefore, [](void* file) {
            DWORD n = 0;
            WriteFile((HANDLE)file, "<p>saved again</p>", 18, &n, NULL);
            if (g_markStays)  // the next call, taking the mark back, fails
                BeforeCall("SetFileInformationByHandle", [](void*) { PlanNamedFault("SetFileInformationByHandle"); },
                           NULL);
        }, writer);
        LikeWindowsXp(c.xp);
        Call("endEdit");
        LikeWindowsXp(false);
        EXPECT_EQ(PausedMs(), 0u) << "endEdit waited";
        PlanFaults(kFaultNone, 0);
        CloseHandle(writer);
        bool left = false;
        ReadFileBytes(TempFile(), &left);
        std::vector<std::string> kept = KeptFiles();
        EXPECT_EQ(left ? "left" : kept.empty() ? "gone" : "kept", std::string(c.where));
        EXPECT_EQ(catcher.Seen().size(), kept.size()) << "a box for each file kept, and no other";
        for (const std::string& name : kept) {
            EXPECT_EQ(ReadFileBytes(workDir + "\\" + name), "<p>saved again</p>");
            DeleteFileA((workDir + "\\" + name).c_str());
        }
        DeleteFileA(TempFile().c_str());
    }
}
