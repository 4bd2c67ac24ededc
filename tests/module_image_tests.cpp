// The built module as a host and a loader see it: a PE32 DLL exporting three
// undecorated names, importing only Windows' own DLLs, carrying its bitmaps
// and its version.
#include "support.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

// Reads a file as a 32-bit PE image in place. nt stays NULL when the DOS header is short, its
// magic is wrong, or the NT headers would run past the end. Each test asserts nt before using At
// or Directory, which dereference it.
struct PeImage {
    std::string bytes;
    const IMAGE_NT_HEADERS32* nt = NULL;

    // nt points into this object's own bytes, so it is valid only while this PeImage lives.
    explicit PeImage(const std::string& path) : bytes(ReadFileBytes(path))
    {
        if (bytes.size() < sizeof(IMAGE_DOS_HEADER))
            return;
        const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)bytes.data();
        if (dos->e_magic == IMAGE_DOS_SIGNATURE &&
            (size_t)dos->e_lfanew + sizeof(IMAGE_NT_HEADERS32) <= bytes.size())
            nt = (const IMAGE_NT_HEADERS32*)(bytes.data() + dos->e_lfanew);
    }
    // Maps an RVA to a file pointer by finding the section whose virtual range holds it, then
    // offsetting from that section's raw data. For example, RVA 0x2010 in a section at
    // VirtualAddress 0x2000 with PointerToRawData 0x400 gives bytes + 0x410. An RVA in no section,
    // such as 0, gives NULL.
    const char* At(DWORD rva) const
    {
        const IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
        for (int i = 0; i < nt->FileHeader.NumberOfSections; i++, s++) {
            if (rva >= s->VirtualAddress && rva < s->VirtualAddress + s->Misc.VirtualSize)
                return bytes.data() + s->PointerToRawData + (rva - s->VirtualAddress);
        }
        return NULL;
    }
    // Takes an IMAGE_DIRECTORY_ENTRY_* index; an absent directory reads with VirtualAddress 0.
    const IMAGE_DATA_DIRECTORY& Directory(int index) const
    {
        return nt->OptionalHeader.DataDirectory[index];
    }
};

TEST(ModuleImage, IsA32BitDllExportingExactlyTheThreeEntries)
{
    PeImage pe(ModulePath());
    ASSERT_NE(pe.nt, nullptr);
    EXPECT_EQ(pe.nt->Signature, (DWORD)IMAGE_NT_SIGNATURE);
    EXPECT_EQ(pe.nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_TRUE(pe.nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
    EXPECT_EQ(pe.nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);

    const IMAGE_DATA_DIRECTORY& dir = pe.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    const IMAGE_EXPORT_DIRECTORY* exports = (const IMAGE_EXPORT_DIRECTORY*)pe.At(dir.VirtualAddress);
    ASSERT_NE(exports, nullptr);
    // NumberOfFunctions counts every exported address, including ordinal-only ones. The names are
    // checked separately and sorted, so the order of the name table does not matter.
    EXPECT_EQ(exports->NumberOfFunctions, 3u);
    std::vector<std::string> names;
    // AddressOfNames is the RVA of an array of RVAs, each pointing to a NUL-terminated name, so
    // each name takes a second At.
    const DWORD* nameRvas = (const DWORD*)pe.At(exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; i++)
        names.push_back(pe.At(nameRvas[i]));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"JSAEntry", "JSAExit", "JSAMain"}));
}

// A thread killed from outside can leave a heap or loader lock held for good,
// so the module must never be able to kill its watcher.
TEST(ModuleImage, ImportsOnlyWindowsSystemDllsAndNeverKillsAThread)
{
    PeImage pe(ModulePath());
    ASSERT_NE(pe.nt, nullptr);
    const std::set<std::string> allowed = {"KERNEL32.DLL", "USER32.DLL", "GDI32.DLL",
                                           "ADVAPI32.DLL", "VERSION.DLL", "MSVCRT.DLL"};
    const IMAGE_DATA_DIRECTORY& dir = pe.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    const IMAGE_IMPORT_DESCRIPTOR* import = (const IMAGE_IMPORT_DESCRIPTOR*)pe.At(dir.VirtualAddress);
    ASSERT_NE(import, nullptr);
    std::set<std::string> functions;
    int count = 0;
    // The descriptor array ends with a zeroed entry, and a zero Name stops the walk there. count
    // shows that at least one DLL was read.
    for (; import->Name != 0; import++, count++) {
        std::string name = pe.At(import->Name);
        std::transform(name.begin(), name.end(), name.begin(), ::toupper);
        EXPECT_TRUE(allowed.count(name)) << "imports " << name;
        // Each entry of the lookup table is either an ordinal or the RVA of a hint-and-name
        // record. At gives NULL when a DLL has no lookup table, and the inner loop then reads
        // nothing.
        const DWORD* thunk = (const DWORD*)pe.At(import->OriginalFirstThunk);
        for (; thunk != NULL && *thunk != 0; thunk++) {
            // Ordinal imports carry no name to compare, so they are skipped.
            if (!IMAGE_SNAP_BY_ORDINAL32(*thunk))
                functions.insert(((const IMAGE_IMPORT_BY_NAME*)pe.At(*thunk))->Name);
        }
    }
    EXPECT_GT(count, 0);
    EXPECT_EQ(pe.Directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT).VirtualAddress, 0u)
        << "the chooser's DLLs are loaded when it is shown, never delay-imported";
    // Finding CreateThread shows that the name walk worked, so the absences checked next mean
    // something.
    EXPECT_TRUE(functions.count("CreateThread")) << "the import names were read";
    EXPECT_FALSE(functions.count("TerminateThread"));
    EXPECT_FALSE(functions.count("ExitThread"));
    // The module loads on Windows XP: the calls it uses that XP lacks are
    // looked up when they are needed, never imported.
    for (const char* vistaOn : {"GetFinalPathNameByHandleW", "SetFileInformationByHandle", "GetTickCount64",
                                "CompareStringOrdinal", "CreateSymbolicLinkW"})
        EXPECT_FALSE(functions.count(vistaOn)) << "imports " << vistaOn << ", which Windows XP lacks";
}

// Finds only the Japanese-language bitmap, returning NULL when that language has none. RT_BITMAP
// data starts with the BITMAPINFOHEADER, with no file header in front.
static const BITMAPINFOHEADER* FindBitmap(HMODULE module, int id)
{
    HRSRC found = FindResourceExA(module, (LPCSTR)RT_BITMAP, MAKEINTRESOURCEA(id),
                                  MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
    if (found == NULL)
        return NULL;
    return (const BITMAPINFOHEADER*)LockResource(LoadResource(module, found));
}

TEST(ModuleImage, CarriesTheTwoSixteenColourBitmapsInJapanese)
{
    // Loaded as a data file, so none of its code runs while its resources are read.
    HMODULE module = LoadLibraryExA(ModulePath().c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    const struct {
        int id, width, height;
    } cases[] = {{101, 16, 17}, {102, 32, 32}};
    for (const auto& c : cases) {
        const BITMAPINFOHEADER* info = FindBitmap(module, c.id);
        ASSERT_NE(info, nullptr) << "bitmap " << c.id;
        EXPECT_EQ(info->biWidth, c.width);
        EXPECT_EQ(info->biHeight, c.height);
        EXPECT_EQ(info->biBitCount, 4);
        EXPECT_EQ(info->biCompression, (DWORD)BI_RGB);
        // For a 4-bit BI_RGB bitmap, a biClrUsed of 0 means the full 16-entry palette.
        EXPECT_TRUE(info->biClrUsed == 0 || info->biClrUsed == 16);
        HRSRC found = FindResourceExA(module, (LPCSTR)RT_BITMAP, MAKEINTRESOURCEA(c.id),
                                      MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
        // Rows are padded to whole 32-bit words. With 16 pixels at 4 bits, (64 + 31) / 32 = 2
        // words, so 8 bytes a row, and the resource is 40 + 64 + 8 × 17 = 240 bytes. With 32
        // pixels, each row is 16 bytes.
        DWORD rowBytes = ((c.width * 4 + 31) / 32) * 4;
        EXPECT_EQ(SizeofResource(module, found), sizeof(BITMAPINFOHEADER) + 16 * 4 + rowBytes * c.height);
    }
    FreeLibrary(module);
}

// The version resource, and the version the module itself reports through
// "versionstring" ("... Version 1.02"), say the same: 1.0.2.
TEST(ModuleImage, VersionResourceMatchesTheReportedVersion)
{
    std::string path = ModulePath();
    DWORD ignored = 0;
    // A size of 0 means the file has no version resource.
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    // The root block "\\" yields the VS_FIXEDFILEINFO.
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", (void**)&fixed, &length));
    // MAKELONG takes the low word first. The MS word holds major 1 and minor 0, and the LS word's
    // high half holds 2, which gives 1.0.2.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 2));

    PluginHost host;
    std::string error;
    ASSERT_TRUE(LoadPlugin(&host, path.c_str(), &error)) << error;
    // The host's table goes to entry before any handler is called, and exit runs before the module
    // is unloaded.
    host.entry(&host.table);
    Delivery reported;
    CallHandler(&host, "get", {StringArg("versionstring")}, &reported);
    host.exit();
    UnloadPlugin(&host);
    char resource[32];
    // Minor and build are printed with nothing between them, so 1, 0, 2 becomes "Version 1.02",
    // the form the module reports.
    snprintf(resource, sizeof(resource), "Version %u.%u%u", HIWORD(fixed->dwFileVersionMS),
             LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS));
    EXPECT_NE(reported.text.find(resource), std::string::npos) << reported.text << " / " << resource;
}

// What a user downloads: no debug sections (they live in Quillhaven.dll.debug,
// named by a debug link), no link time, relocatable and not executable data.
TEST(ModuleImage, ShipsStrippedWithoutATimeStampAndWithItsSecurityFlags)
{
    PeImage pe(ModulePath());
    ASSERT_NE(pe.nt, nullptr);
    // The link time is zeroed in both the file header and the export directory.
    EXPECT_EQ(pe.nt->FileHeader.TimeDateStamp, 0u);
    EXPECT_EQ(pe.nt->FileHeader.NumberOfSymbols, 0u) << "symbols are stripped";
    WORD flags = pe.nt->OptionalHeader.DllCharacteristics;
    EXPECT_TRUE(flags & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE);
    EXPECT_TRUE(flags & IMAGE_DLLCHARACTERISTICS_NX_COMPAT);
    const IMAGE_DATA_DIRECTORY& exports = pe.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    EXPECT_EQ(((const IMAGE_EXPORT_DIRECTORY*)pe.At(exports.VirtualAddress))->TimeDateStamp, 0u);

    // Names longer than eight bytes are "/offset" into the string table that
    // follows the (empty) symbol table.
    const char* strings = pe.bytes.data() + pe.nt->FileHeader.PointerToSymbolTable;
    std::string debugLink;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(pe.nt);
    for (int i = 0; i < pe.nt->FileHeader.NumberOfSections; i++, section++) {
        // A section name fills 8 bytes and has no terminator when it is exactly 8 long, hence
        // strnlen.
        std::string name((const char*)section->Name, strnlen((const char*)section->Name, 8));
        // A name such as "/4" is turned into the string at that offset in the table. The guard
        // skips this when there is no table.
        if (name[0] == '/' && pe.nt->FileHeader.PointerToSymbolTable != 0)
            name = strings + atoi(name.c_str() + 1);
        // rfind with position 0 is a prefix test: it returns 0 only for names starting with
        // ".debug".
        EXPECT_NE(name.rfind(".debug", 0), 0u) << "debug section " << name;
        if (name == ".gnu_debuglink")
            debugLink = pe.bytes.c_str() + section->PointerToRawData;
    }
    EXPECT_EQ(debugLink, "Quillhaven.dll.debug");
    bool exists = false;
    // The second argument reports whether the file exists; the bytes themselves are ignored.
    ReadFileBytes(ModulePath() + ".debug", &exists);
    EXPECT_TRUE(exists) << "the debug information is kept beside the module";
}
