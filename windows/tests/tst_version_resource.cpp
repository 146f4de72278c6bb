#include "check.h"
#include "files.h"

#include <windows.h>

#include <cstdio>
#include <vector>

// Linked with the program's resource script: checks the version texts and
// numbers that Explorer shows for the program's file, and its icon.

using namespace vantrel::test;

namespace {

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

void fixedVersionIsOnePointZero()
{
    auto block = ownVersionInfo();
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    CHECK(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    CHECK(length >= sizeof(VS_FIXEDFILEINFO));
    CHECK_EQ(fixed->dwSignature, static_cast<DWORD>(0xFEEF04BD));
    CHECK_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(0, 1)));
    CHECK_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(0));
    CHECK_EQ(fixed->dwProductVersionMS, static_cast<DWORD>(MAKELONG(0, 1)));
    CHECK_EQ(fixed->dwProductVersionLS, static_cast<DWORD>(0));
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
    std::swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translations->language, translations->codePage);

    const struct
    {
        const wchar_t *name;
        const wchar_t *expected;
    } texts[] = {
        {L"ProductName", L"Vantrel"},
        {L"FileDescription", L"Vantrel"},
        {L"FileVersion", L"1.00"},
        {L"ProductVersion", L"1.00"},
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
    CHECK(SizeofResource(self, group) >= 6);

    // The group lists its images; each must be there as an icon resource.
#pragma pack(push, 2)
    struct GroupHeader
    {
        WORD reserved;
        WORD type;
        WORD count;
    };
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
    CHECK(SizeofResource(self, group) >= sizeof(GroupHeader) + header->count * sizeof(GroupEntry));
    const auto *entries = reinterpret_cast<const GroupEntry *>(header + 1);
    for (WORD index = 0; index < header->count; ++index) {
        const HRSRC image = FindResourceW(self, MAKEINTRESOURCEW(entries[index].id), RT_ICON);
        CHECK(image != nullptr);
        CHECK_EQ(SizeofResource(self, image), entries[index].bytes);
    }
}

} // namespace

int main()
{
    return runTests({
        {"fixedVersionIsOnePointZero", fixedVersionIsOnePointZero},
        {"versionTextsNameTheProduct", versionTextsNameTheProduct},
        {"programIconIsPresent", programIconIsPresent},
    });
}
