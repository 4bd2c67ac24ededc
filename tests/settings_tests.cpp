// Properties and settings as a host sees them, checked against the registry.
#include "support.h"

#include <limits.h>
#include <sddl.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

// Each test starts and ends with no settings key at all, so KeyExists and the "reads as 0" checks
// see only what that test wrote.
class SettingsTest : public PluginTest {
protected:
    void SetUp() override
    {
        DeleteKeyTree(HKEY_CURRENT_USER, kSettingsKey);
        PluginTest::SetUp();
    }
    void TearDown() override
    {
        PluginTest::TearDown();
        // The key is deleted again after the base teardown, so values a test stored raw never
        // reach the next test.
        DeleteKeyTree(HKEY_CURRENT_USER, kSettingsKey);
    }
    Delivery Get(const std::string& name) { return Call("get", {StringArg(name)}); }
    // A wrong delivery kind is recorded as a failure, but d.number is still returned so the test
    // goes on and reports every bad case.
    int GetInt(const std::string& name)
    {
        Delivery d = Get(name);
        EXPECT_EQ(d.kind, kDeliveredInt) << name;
        return d.number;
    }
    void Set(const std::string& name, int value)
    {
        Delivery d = Call("set", {StringArg(name), IntArg(value)});
        // "set" must not call back into the host; only "get" delivers.
        EXPECT_EQ(d.returnCalls, 0) << "set delivers nothing";
    }
    void Store(const char* name, DWORD type, const std::string& bytes)
    {
        // The byte count is taken as given, so a caller wanting a terminated REG_SZ must append
        // the NUL itself; Store never adds one.
        SetRawValue(HKEY_CURRENT_USER, kSettingsKey, name, type, bytes.data(),
                    (DWORD)bytes.size());
    }
    // A REG_SZ without its NUL: the byte after the data must not be NUL, or
    // the registry adds one.
    void StoreUnterminated(const char* name, const std::string& text)
    {
        // The extra "X" is the byte just past the stored length, so the registry finds no NUL
        // there to take in. For "123" the buffer is "123X" and 3 bytes are stored.
        std::string bytes = text + "X";
        SetRawValue(HKEY_CURRENT_USER, kSettingsKey, name, REG_SZ, bytes.data(),
                    (DWORD)text.size());
        DWORD type = 0;
        std::string stored;
        // Reading back proves the stored data is exactly the text, with no terminator added.
        ASSERT_TRUE(QueryRawValue(HKEY_CURRENT_USER, kSettingsKey, name, &type, &stored));
        ASSERT_EQ(stored, text) << "the value must be stored without its NUL";
    }
    bool KeyExists()
    {
        HKEY key = NULL;
        // Any failure to open for reading counts as "no key".
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }
};

TEST_F(SettingsTest, FixedPropertiesAnswerWithStringsWhateverTheCaseOfTheName)
{
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"dialogtitle", "Quillhaven: Under the Scrivlet edit"},
        {"DIALOGTITLE", "Quillhaven: Under the Scrivlet edit"},
        {"versionstring", "Pagora! Scrivlet Version 1.02"},
        {"VersionString", "Pagora! Scrivlet Version 1.02"},
        {"abouturl", "http://www.penhollow.example/"},
        {"AboutURL", "http://www.penhollow.example/"},
    };
    // Each name, in either case, must give one string delivery with the same text.
    for (const auto& c : cases) {
        Delivery d = Get(c.name);
        EXPECT_EQ(d.kind, kDeliveredString) << c.name;
        EXPECT_EQ(d.text, c.value) << c.name;
        EXPECT_EQ(d.returnCalls, 1) << c.name;
    }
    EXPECT_FALSE(KeyExists()) << "fixed properties never touch the registry";
}

TEST_F(SettingsTest, FixedPropertyWinsOverAStoredSettingOfTheSameName)
{
    // The stored value really lands in the registry as a DWORD, yet "get" still answers with the
    // fixed string.
    Set("versionstring", 77);
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(QueryRawValue(HKEY_CURRENT_USER, kSettingsKey, "versionstring", &type, &data));
    EXPECT_EQ(type, (DWORD)REG_DWORD);
    EXPECT_EQ(Get("versionstring").text, "Pagora! Scrivlet Version 1.02");
}

TEST_F(SettingsTest, GetLeavesAMissingKeyMissingAndSetCreatesIt)
{
    // Reading a name from a missing key gives 0 and must not create the key.
    EXPECT_EQ(GetInt("width"), 0);
    EXPECT_FALSE(KeyExists());
    Set("width", 640);
    EXPECT_TRUE(KeyExists());
    EXPECT_EQ(GetInt("width"), 640);
    EXPECT_EQ(GetInt("height"), 0) << "a name never set reads as a stored 0 does";
    Set("height", 0);
    EXPECT_EQ(GetInt("height"), 0);
}

// A key made for this logon session only would vanish when the user logs
// off, taking every setting with it. Under a volatile key the registry
// refuses a lasting child key, so making one tells what the key is.
TEST_F(SettingsTest, TheKeySetMakesOutlivesTheLogonSession)
{
    // The parent tree goes too, so "set" has to create every level above the settings key itself.
    DeleteKeyTree(HKEY_CURRENT_USER, "Software\\Penhollow");
    Set("width", 640);
    std::string probe = std::string(kSettingsKey) + "\\lasting";
    HKEY key = NULL;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, probe.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, NULL, &key, NULL),
              ERROR_SUCCESS)
        << "the settings key, or one above it, lasts only for this session";
    if (key != NULL)
        RegCloseKey(key);
    // The probe is removed so it cannot mask whether the value set before it survived.
    DeleteKeyTree(HKEY_CURRENT_USER, probe.c_str());
    EXPECT_EQ(GetInt("width"), 640);
}

TEST_F(SettingsTest, NegativeValueIsStoredAsALittleEndianDword)
{
    Set("offset", -5);
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(QueryRawValue(HKEY_CURRENT_USER, kSettingsKey, "offset", &type, &data));
    EXPECT_EQ(type, (DWORD)REG_DWORD);
    // -5 is 0xFFFFFFFB in two's complement, written low byte first.
    EXPECT_EQ(data, std::string("\xFB\xFF\xFF\xFF", 4));
    EXPECT_EQ(GetInt("offset"), -5);
    EXPECT_EQ(GetInt("OFFSET"), -5) << "registry value names are case-blind";
}

TEST_F(SettingsTest, DecimalStringsAreReadAsTheStandardLibraryReadsThem)
{
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"  42abc", 42},  {"-17", -17},     {"+8", 8},     {"\t\n 7", 7},
        {"letters", 0},   {"", 0},          {"- 3", 0},    {"0x1F", 0},
        {"2147483647", 2147483647},         {"-2147483648", (int)0x80000000},
    };
    // Leading whitespace and one sign are accepted, and reading stops at the first non-digit. "-
    // 3" has no digit after its sign and gives 0, and "0x1F" stops at the x and gives 0. The last
    // two cases are the int limits.
    for (const auto& c : cases) {
        std::string bytes = std::string(c.text) + '\0';
        Store("n", REG_SZ, bytes);
        EXPECT_EQ(GetInt("n"), c.value) << '"' << c.text << '"';
    }
}

TEST_F(SettingsTest, StringThatDoesNotFitThirtyTwoBytesGivesZeroNotAPrefix)
{
    // Forty digits overflow a 32-byte read, and the result is 0, not a parse of the first digits.
    Store("long", REG_SZ, std::string(40, '1') + '\0');
    EXPECT_EQ(GetInt("long"), 0);
    // 29 zeros, 2 digits and the NUL make exactly 32 bytes. One more zero makes 33, and that reads
    // as 0.
    Store("fits", REG_SZ, std::string(29, '0') + "12" + '\0');  // 32 bytes with the NUL
    EXPECT_EQ(GetInt("fits"), 12);
    Store("over", REG_SZ, std::string(30, '0') + "12" + '\0');  // 33 bytes
    EXPECT_EQ(GetInt("over"), 0);
}

TEST_F(SettingsTest, UnterminatedStringIsNeverReadPastItsData)
{
    StoreUnterminated("short", "123");
    EXPECT_EQ(GetInt("short"), 123);
    // 31 bytes leaves room for a terminator. 32 bytes fills the buffer with none, so the value
    // reads as 0 instead of running past it.
    StoreUnterminated("fits", std::string(29, '0') + "34");  // 31 bytes
    EXPECT_EQ(GetInt("fits"), 34);
    StoreUnterminated("full", std::string(30, '0') + "56");  // 32 bytes, no room for a NUL
    EXPECT_EQ(GetInt("full"), 0);
}

TEST_F(SettingsTest, ValuesOfOtherTypesOrSizesGiveZero)
{
    // Only REG_SZ and REG_DWORD of exactly 4 bytes are read. Every other type holding the same
    // digit, and DWORDs of 0, 2 or 8 bytes, must read as 0.
    Store("binary", REG_BINARY, std::string("\x05\x00\x00\x00", 4));
    Store("expand", REG_EXPAND_SZ, std::string("5\0", 2));
    Store("multi", REG_MULTI_SZ, std::string("5\0\0", 3));
    Store("qword", REG_QWORD, std::string("\x05\0\0\0\0\0\0\0", 8));
    Store("short-dword", REG_DWORD, std::string("\x05\x01", 2));
    Store("long-dword", REG_DWORD, std::string("\x05\0\0\0\x09\0\0\0", 8));
    Store("empty-dword", REG_DWORD, std::string());
    Store("empty-string", REG_SZ, std::string());
    for (const char* name : {"binary", "expand", "multi", "qword", "short-dword", "long-dword",
                             "empty-dword", "empty-string"})
        EXPECT_EQ(GetInt(name), 0) << name;
}

TEST_F(SettingsTest, ManyNamesAndValuesSurviveARoundTrip)
{
    // A fixed seed makes the same 300 names and values on every run.
    std::mt19937 rng(20261208);
    std::uniform_int_distribution<int> anyInt(INT_MIN, INT_MAX);
    std::uniform_int_distribution<int> nameLength(1, 40);
    std::uniform_int_distribution<int> nameChar(0x21, 0xFE);
    std::vector<std::pair<std::string, int>> stored;
    for (int i = 0; i < 300; i++) {
        // The "s<i>-" prefix keeps names distinct even when random tails differ only by letter
        // case, which the registry would treat as the same name.
        std::string name = "s" + std::to_string(i) + "-";
        int length = nameLength(rng);
        for (int c = 0; c < length; c++) {
            char ch = (char)nameChar(rng);
            // Backslashes are swapped for '/' so no generated name contains one.
            name += ch == '\\' ? '/' : ch;
        }
        int value = anyInt(rng);
        Set(name, value);
        stored.emplace_back(name, value);
    }
    for (const auto& entry : stored)
        EXPECT_EQ(GetInt(entry.first), entry.second) << entry.first;
}

// A key made read-only by policy (its DACL lets the user read, nothing
// more): "get" asks only to query and still answers; "set" is refused and
// changes nothing.
static bool SetSettingsKeyDacl(const char* sddl)
{
    // The descriptor built from the SDDL string is allocated by the system and freed with
    // LocalFree once the DACL is applied.
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, NULL))
        return false;
    HKEY key = NULL;
    // Only WRITE_DAC is asked for, since that is all replacing the DACL needs. rc carries
    // whichever of the open or the set failed.
    LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, WRITE_DAC, &key);
    if (rc == ERROR_SUCCESS) {
        rc = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
        RegCloseKey(key);
    }
    LocalFree(descriptor);
    return rc == ERROR_SUCCESS;
}

TEST_F(SettingsTest, AKeyTheUserMayOnlyReadStillAnswersGet)
{
    Set("Width", 7);
    // "KR" grants key read, and nothing else, to everyone ("WD").
    ASSERT_TRUE(SetSettingsKeyDacl("D:(A;;KR;;;WD)")) << "the key's DACL could not be set";
    HKEY probe = NULL;
    // If the key still opens for setting values, the DACL does not bind here, and the test skips
    // once the DACL is restored.
    bool enforced = RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_SET_VALUE, &probe) != ERROR_SUCCESS;
    if (probe != NULL)
        RegCloseKey(probe);
    // Both reads and the refused write happen while the DACL is in force. The checks come after it
    // is given back, so a failed check still lets TearDown delete the key.
    int read = GetInt("Width");
    Set("Width", 9);
    int after = GetInt("Width");
    // "KA" restores all access. Without it, TearDown's DeleteKeyTree could not remove the key.
    ASSERT_TRUE(SetSettingsKeyDacl("D:(A;;KA;;;WD)")) << "the key's DACL could not be given back";
    if (!enforced)
        GTEST_SKIP() << "a key whose DACL allows reading only was opened to write here";
    EXPECT_EQ(read, 7) << "a read-only key hid its value";
    EXPECT_EQ(after, 7) << "a read-only key was written";
}
