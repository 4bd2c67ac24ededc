// The source-text exchange: the host's document source goes to the editor
// through a temporary file in a folder the host names ("startEdit"), comes
// back from it ("getEdit") and is removed with it ("endEdit"). The frame
// calls the three handlers (frame.h) and ReleaseEditMark; everything else
// here serves the exchange alone. From the editor's road it takes the
// finding and the launch, the edited-file record, the heap blocks and the
// "EditorEncoding" read (editor/editor.h).
#pragma once

#include <windows.h>

#include "../editor/editor.h"
// The directory of the latest source-text edit, and the file's name there.
extern char g_workDir[MAX_PATH];
extern const char kTempName[];

// The mark on the temporary file of this module's live source edit, seen by
// every process. MakeEditMark makes the mark of the file in workDir (a full
// path) without letting go of the one held, or answers FALSE, changing
// nothing, when another process holds it; a mark there already this
// module's makes nothing. AdoptEditMark makes it this module's mark, in
// place of the one before; DropEditMark lets go of one not adopted.
struct EditMark {
    HANDLE handle;  // a mark made, or NULL where none could be
    char name[64];
    BOOL ours;      // the folder's mark is this module's already
};
BOOL MakeEditMark(const char* workDir, EditMark* mark);
void AdoptEditMark(EditMark* mark);
void DropEditMark(EditMark* mark);
void ReleaseEditMark(void);

// Text conversion between the host's ANSI code page and the temporary file.
// ReadEditorEncoding: what "EditorEncoding" says; FALSE, after a box naming
// the value and the two it takes, when it is anything but UTF-8, ANSI or
// nothing, or can't be read.
enum { kEncodingUnset, kEncodingAnsi, kEncodingUtf8 };
BOOL ReadEditorEncoding(int* encoding);
// A host text that is a UTF-8 page: valid UTF-8 that holds a multi-byte
// sequence or declares UTF-8 in a meta element, as browsers find one: the
// HTML standard's prescan of its first 1,024 bytes.
BOOL IsUtf8Page(const char* text, DWORD length);
// The UTF-8 mark and the text's own bytes, in a block (FreeBlock), or NULL.
BYTE* Utf8WithMark(const char* text, DWORD length, DWORD* size);
// The host's text as the file for an editor that reads UTF-8: the UTF-8
// mark and the text, in a block (FreeBlock), or NULL when memory is short.
BYTE* FileBytesInUtf8(const char* text, DWORD length, DWORD* size);
// What the latest "startEdit" knew of the text: the host's own was valid
// UTF-8 with a multi-byte sequence; the module wrote the file in UTF-8.
struct TextOrigin {
    BOOL hostTextUtf8;
    BOOL wroteUtf8;
};
// The host's text for the size bytes an editor saved. bytes is a block
// (AllocBlock) with at least 4 bytes of room after them, and is taken over:
// the answer is bytes itself, NUL-terminated, when they are the host's text
// as stored, or a new block, bytes freed; NULL, bytes freed, when memory or
// a conversion failed. *whole is FALSE when the text holds a NUL before its
// end: the host, whose strings end there, gets only part of it.
char* HostTextFromFile(char* bytes, DWORD size, const TextOrigin* origin, BOOL* whole);

// The fingerprint of a file's bytes, fed in pieces of any size: the same
// value however they were cut.
struct TextHash {
    DWORD lanes[4];
    ULONGLONG length;
    BYTE stripe[32];  // the bytes of a stripe not yet whole
    DWORD pending;
};
void BeginTextHash(TextHash* hash);
void AddTextHash(TextHash* hash, const BYTE* bytes, DWORD size);
ULONGLONG EndTextHash(TextHash* hash);
// The fingerprint of bytes held whole.
ULONGLONG HashOf(const BYTE* bytes, DWORD size);

// A moment's hold by another program (a scanner, an indexer, a sync tool).
// After an operation on the edit's files failed, HeldAgain pauses and
// answers TRUE when the failure was a sharing or lock violation and the
// pauses, about a second in all, are not used up (tries starts at 0 for each
// operation); the operation's error stays the last error. The four calls
// below make their operation so, the opens sharing reading and writing.
// ReportHeld shows the box: the file at path could not be <what>, then what
// follows of it.
BOOL IsHeldError(DWORD error);
BOOL HeldAgain(int* tries);
HANDLE OpenEditFile(const char* path, DWORD access, DWORD disposition, DWORD attributes);
BOOL ReadEditFile(HANDLE file, void* into, DWORD size, DWORD* moved);
BOOL DeleteEditFile(const char* path);
BOOL MoveEditFile(const char* from, const char* to);
void ReportHeld(const char* path, const char* what, const char* outcome);

// What the host's text in a file is known by: its bytes' size and their
// fingerprint (TextHash), never a time stamp, which a later save may leave
// as it was (FAT's 2 s step, a save within one tick).
// The open file's size and hash, read from its start; FALSE, with the last
// error set, when it could not be read whole. chunk: room for kHashChunk bytes.
static const DWORD kHashChunk = 64 * 1024;
BOOL HashOpenFile(HANDLE file, BYTE* chunk, ULONGLONG* size, ULONGLONG* hash);

// An edit no host read back. KeepLeftover, before "startEdit" writes the
// text (bytes) to tempPath in workDir: a file there that differs, is not
// empty, and is not still a text the host has (NoteOwnText: the bytes
// "startEdit" wrote or "getEdit" delivered, by size and hash) is renamed to
// a free name beside it and a box names it; FALSE, after a box saying why,
// when it could not be.
BOOL KeepLeftover(const char* workDir, const char* tempPath, const BYTE* bytes, DWORD size);
void NoteOwnText(const char* path, ULONGLONG size, ULONGLONG hash);
// At "endEdit", a save the host does not have: one after the text it read
// back (kUnreadLater); after a "getEdit" that found none or could not read
// it (kUnreadNotRead); or one the host never asked for, ending the edit
// right after a "startEdit" of its own was refused (kUnreadAfterRefusal). The
// file is renamed as a leftover is, and a box names it; a box says so when
// it stays where it is. Never deleted.
enum { kUnreadNotRead, kUnreadLater, kUnreadAfterRefusal };
void KeepUnreadEdit(const char* workDir, const char* tempPath, int why);
// A save after the read-back in a file marked for deletion whose mark could
// not be taken back: the file goes when its last handle closes, so its
// bytes are copied through from (open for reading) to a free name beside
// it, and a box names it, or says the save could not be kept.
void KeepCopyOf(const char* workDir, const char* tempPath, HANDLE from);
