/*
 * Reads the version block and the icon group from the test's own executable and compares them with
 * VANTREL_PROJECT_VERSION and with the stored icon images. projectVersion splits that macro into
 * numbers, which one test packs into DWORDs and projectVersionText turns into text for another.
 * Both version tests load their own block through ownVersionInfo, while the icon test goes through
 * the module's resources.
 */
#include "check.h"
#include "files.h"

#include <windows.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

// Linked with the program's resource script: checks the version texts and
// numbers that Explorer shows for the program's file, and its icon, against
// the version of the project's CMakeLists.txt.

using namespace vantrel::test;

namespace {

// The four numbers of VANTREL_PROJECT_VERSION ("1.0.0.0"), missing ones 0.
std::vector<WORD> projectVersion()
{
    std::vector<WORD> numbers;
    std::istringstream text(VANTREL_PROJECT_VERSION);
    for (std::string number; std::getline(text, number, '.');) {
        numbers.push_back(static_cast<WORD>(std::stoi(number)));
    }
    // This also drops anything past a fourth number, so callers may index 0 to 3 unchecked.
    numbers.resize(4, 0);
    return numbers;
}

// How the version texts write it: the major number and the minor one in two
// digits, as "1.00" for 1.0.0.0.
std::wstring projectVersionText()
{
    const auto numbers = projectVersion();
    wchar_t text[32];
    std::swprintf(text, 32, L"%u.%02u", unsigned(numbers[0]), unsigned(numbers[1]));
    return text;
}

// VerQueryValueW hands out pointers into this block, so a caller must keep the vector alive while
// it reads through them.
std::vector<unsigned char> ownVersionInfo()
{
    const std::wstring path = ownFilePath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    CHECK(size > 0);
    std::vector<unsigned char> block(size);
    CHECK(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    return block;
}

void fixedVersionIsTheProjectVersion()
{
    auto block = ownVersionInfo();
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    CHECK(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    CHECK(length >= sizeof(VS_FIXEDFILEINFO));
    CHECK_EQ(fixed->dwSignature, static_cast<DWORD>(0xFEEF04BD));
    const auto numbers = projectVersion();
    const auto high = static_cast<DWORD>(MAKELONG(numbers[1], numbers[0]));
    const auto low = static_cast<DWORD>(MAKELONG(numbers[3], numbers[2]));
    CHECK_EQ(fixed->dwFileVersionMS, high);
    CHECK_EQ(fixed->dwFileVersionLS, low);
    CHECK_EQ(fixed->dwProductVersionMS, high);
    CHECK_EQ(fixed->dwProductVersionLS, low);
}

void versionTextsNameTheProduct()
{
    auto block = ownVersionInfo();
    struct Translation
    {
        WORD language;
        WORD codePage;
    } *translations = nullptr;
    UINT length = 0;
    CHECK(
        VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translations), &length));
    CHECK(length >= sizeof(Translation));
    wchar_t prefix[64];
    // The texts are filed under language and code page as eight hex digits: 0x0409 and 0x04b0 give
    // the key 040904b0. Only the first translation is looked up.
    std::swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translations->language, translations->codePage);
    // The table below keeps c_str() pointers into this string, so it must outlive the loop.
    const std::wstring version = projectVersionText();

    const struct
    {
        const wchar_t *name;
        const wchar_t *expected;
    } texts[] = {
        {L"ProductName", L"Vantrel"},
        {L"FileDescription", L"Vantrel"},
        {L"FileVersion", version.c_str()},
        {L"ProductVersion", version.c_str()},
    };
    for (const auto &text : texts) {
        wchar_t *value = nullptr;
        UINT characters = 0;
        const std::wstring query = prefix + std::wstring(text.name);
        CHECK(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void **>(&value), &characters));
        CHECK_EQ(std::wstring(value), std::wstring(text.expected));
    }
}

void programIconIsPresent()
{
    const HMODULE self = GetModuleHandleW(nullptr);
    const HRSRC group = FindResourceW(self, L"IDI_ICON1", RT_GROUP_ICON);
    CHECK(group != nullptr);
    // Six bytes are the three WORDs of GroupHeader; the group must hold them before its count can
    // be read.
    CHECK(SizeofResource(self, group) >= 6);

    // The group lists its images; each must be there as an icon resource.
#pragma pack(push, 2)
    struct GroupHeader
    {
        WORD reserved;
        WORD type;
        WORD count;
    };
    // Two-byte packing makes an entry 14 bytes. Default alignment would pad it to 16, and each
    // entry after the first would be read from the wrong offset.
    struct GroupEntry
    {
        BYTE width;
        BYTE height;
        BYTE colours;
        BYTE reserved;
        WORD planes;
        WORD bitCount;
        DWORD bytes;
        WORD id;
    };
#pragma pack(pop)
    const auto *header = static_cast<const GroupHeader *>(LockResource(LoadResource(self, group)));
    CHECK(header != nullptr);
    CHECK_EQ(header->type, static_cast<WORD>(1));
    CHECK(header->count > 0);
    // One image needs 6 + 14 = 20 bytes, two need 34; a smaller resource would let the loop read
    // past its end.
    CHECK(SizeofResource(self, group) >= sizeof(GroupHeader) + header->count * sizeof(GroupEntry));
    const auto *entries = reinterpret_cast<const GroupEntry *>(header + 1);
    for (WORD index = 0; index < header->count; ++index) {
        const HRSRC image = FindResourceW(self, MAKEINTRESOURCEW(entries[index].id), RT_ICON);
        CHECK(image != nullptr);
        // The size noted in the group must match the image resource itself, which catches an id
        // that leads to a different image.
        CHECK_EQ(SizeofResource(self, image), entries[index].bytes);
    }
}

} // namespace

int main()
{
    return runTests({
        {"fixedVersionIsTheProjectVersion", fixedVersionIsTheProjectVersion},
        {"versionTextsNameTheProduct", versionTextsNameTheProduct},
        {"programIconIsPresent", programIconIsPresent},
    });
}
