/*
 * Runs the file functions of the win namespace against real files, each case in a scratch folder
 * that is emptied before and removed after it. Those functions return a Windows error code, 0 for
 * success, and hand results back through reference parameters, so nearly every step is a CHECK_EQ
 * against 0u. The cases prepare files with writeWhole and judge the outcome with contents, both of
 * which close their handle before returning. Declare the ScratchFolder before any Open, so that
 * handles close before the folder is removed.
 */
#include "check.h"
#include "files.h"

#include "platform/windows/file_api.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace vantrel::test;
namespace win = vantrel::win;

namespace {

// A scratch folder with letters beyond ASCII in its path, removed again when
// the case ends.
struct ScratchFolder
{
    ScratchFolder()
        : path(tempFolder() + L"\\vantrel file test \u00dc")
    {
        // A run that was cut short may have left files here, and createNewFile refuses a name that
        // exists.
        removeTree(path);
        createFolder(path);
    }
    ~ScratchFolder() { removeTree(path); }

    std::wstring file(const std::wstring &name) const { return path + L"\\" + name; }

    std::wstring path;
};

// Closes the handle when the case ends, whatever it checked.
struct Open
{
    // Also runs when the handle is still noFile(). A case that closes early must put noFile()
    // back, or the same handle would be closed twice.
    ~Open() { win::closeFile(handle); }
    win::Handle handle = win::noFile();
};

std::string contents(const std::wstring &path)
{
    Open file;
    CHECK_EQ(win::openToRead(path.c_str(), file.handle), 0u);
    // At most 1 << 16 = 65,536 bytes come back, so a longer file would be compared by its start
    // alone.
    std::string bytes(1 << 16, '\0');
    std::uint64_t read = 0;
    CHECK_EQ(win::readUpTo(file.handle, 0, bytes.data(), bytes.size(), read), 0u);
    bytes.resize(std::size_t(read));
    return bytes;
}

void writeWhole(const std::wstring &path, const std::string &bytes)
{
    // Closed on return, so the file counts as unused in the cases that replace or clean up files.
    Open file;
    CHECK_EQ(win::createNewFile(path.c_str(), file.handle), 0u);
    CHECK_EQ(win::writeAll(file.handle, bytes.data(), bytes.size()), 0u);
}

void writtenBytesReadBackAndMap()
{
    ScratchFolder scratch;
    const std::wstring path = scratch.file(L"update.zip.0a1b2c.part");
    Open file;
    CHECK_EQ(win::createNewFile(path.c_str(), file.handle), 0u);
    // With the four bytes of "tail" the file is 70,004 bytes long, which takes it past 64 KiB.
    const std::string first(70'000, 'a');
    CHECK_EQ(win::writeAll(file.handle, first.data(), first.size()), 0u);
    CHECK_EQ(win::writeAll(file.handle, "tail", 4), 0u);

    std::string back(4, '\0');
    CHECK_EQ(win::readAt(file.handle, first.size(), back.data(), back.size()), 0u);
    CHECK_EQ(back, std::string("tail"));
    // From offset 70,001 three bytes remain where four are asked for: readAt reports the end of
    // the file instead of a short read.
    CHECK_EQ(win::readAt(file.handle, first.size() + 1, back.data(), back.size()), std::uint32_t(ERROR_HANDLE_EOF));
    const char *view = nullptr;
    CHECK_EQ(win::mapReadOnly(file.handle, first.size() + 4, view), 0u);
    CHECK(view != nullptr);
    // Offset 69,999 holds the last "a", so these five bytes span both writes. The length is given
    // because the view has no terminating zero.
    CHECK_EQ(std::string(view + first.size() - 1, 5), std::string("atail"));
    win::unmap(view);

    // A reader of its own sees what the writer wrote, while it writes on.
    Open reader;
    CHECK_EQ(win::openToRead(path.c_str(), reader.handle), 0u);
    CHECK_EQ(win::readAt(reader.handle, 0, back.data(), 4), 0u);
    CHECK_EQ(back, std::string("aaaa"));
    CHECK_EQ(win::flush(file.handle), 0u);

    // Truncating must also take the write position back to 0. Were it left at 70,004, "new" would
    // land behind a gap and the contents would not be three bytes.
    CHECK_EQ(win::truncate(file.handle), 0u);
    CHECK_EQ(win::writeAll(file.handle, "new", 3), 0u);
    win::closeFile(file.handle);
    file.handle = win::noFile();
    win::closeFile(reader.handle);
    reader.handle = win::noFile();
    CHECK_EQ(contents(path), std::string("new"));
}

void newFileIsNeverAnExistingOne()
{
    ScratchFolder scratch;
    const std::wstring path = scratch.file(L"update.zip.0a1b2c.part");
    writeWhole(path, "earlier");
    Open file;
    const std::uint32_t error = win::createNewFile(path.c_str(), file.handle);
    CHECK(error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
    // The refused call must not have emptied the file either.
    CHECK_EQ(contents(path), std::string("earlier"));
}

void plainFilesOnlyAreOpened()
{
    ScratchFolder scratch;
    writeWhole(scratch.file(L"update.zip.minisig"), "signature");
    createFolder(scratch.file(L"update.zip.floor"));
    const struct
    {
        std::wstring path;
        win::FileKind kind;
    } cases[] = {
        {scratch.file(L"update.zip.minisig"), win::FileKind::Plain},
        {scratch.file(L"update.zip.floor"), win::FileKind::Folder},
        {scratch.file(L"missing"), win::FileKind::Missing},
        {scratch.file(L"gone\\missing"), win::FileKind::Missing},
    };
    for (const auto &testCase : cases) {
        Open file;
        win::FileKind kind = win::FileKind::Plain;
        // A folder or a missing file is no error here: the call returns 0, the kind tells them
        // apart and the handle stays noFile(). The last row lacks its parent folder too, which
        // Windows reports with a different code than a missing file.
        CHECK_EQ(win::openPlainFile(testCase.path.c_str(), file.handle, kind), 0u);
        CHECK_EQ(int(kind), int(testCase.kind));
        CHECK_EQ(file.handle != win::noFile(), testCase.kind == win::FileKind::Plain);
    }
    Open file;
    win::FileKind kind = win::FileKind::Missing;
    CHECK_EQ(win::openPlainFile(scratch.file(L"update.zip.minisig").c_str(), file.handle, kind), 0u);
    std::string bytes(64, '\0');
    std::uint64_t read = 0;
    // Asking for 64 bytes of a 9-byte file succeeds and sets read to 9, whereas readAt fails when
    // it cannot fill the buffer.
    CHECK_EQ(win::readUpTo(file.handle, 0, bytes.data(), bytes.size(), read), 0u);
    CHECK_EQ(bytes.substr(0, std::size_t(read)), std::string("signature"));
    std::uint64_t size = 0;
    CHECK_EQ(win::fileSize(file.handle, size), 0u);
    CHECK_EQ(size, std::uint64_t(9));
}

void replaceTakesTheNameOfAnExistingFile()
{
    ScratchFolder scratch;
    const std::wstring target = scratch.file(L"update.zip");
    writeWhole(target, "earlier package");
    writeWhole(scratch.file(L"update.zip.0a1b2c.part"), "new");
    CHECK_EQ(win::replaceFile(scratch.file(L"update.zip.0a1b2c.part").c_str(), target.c_str()), 0u);
    CHECK_EQ(contents(target), std::string("new"));
    CHECK(!fileExists(scratch.file(L"update.zip.0a1b2c.part")));

    // A folder under the name is not replaced.
    createFolder(scratch.file(L"update.zip.minisig"));
    writeWhole(scratch.file(L"update.zip.minisig.0a1b2c.part"), "signature");
    CHECK(win::replaceFile(scratch.file(L"update.zip.minisig.0a1b2c.part").c_str(),
                           scratch.file(L"update.zip.minisig").c_str())
          != 0u);
    // Succeeds only if the failed replacement left its source file in place.
    CHECK(win::removeFile(scratch.file(L"update.zip.minisig.0a1b2c.part").c_str()));
}

void unusedLeftoversAloneAreRemoved()
{
    ScratchFolder scratch;
    writeWhole(scratch.file(L"update.zip.000001.part"), "left over");
    writeWhole(scratch.file(L"notes.txt"), "kept");
    createFolder(scratch.file(L"update.zip.000003.part"));
    // The file of a writer still at work, held by the writer's own handle.
    Open atWork;
    CHECK_EQ(win::createNewFile(scratch.file(L"update.zip.000002.part").c_str(), atWork.handle), 0u);

    std::vector<std::wstring> asked;
    win::removeUnusedFiles(scratch.path, [&asked](const std::wstring &name) {
        asked.push_back(name);
        // The prefix is 11 characters long and something must follow it. "notes.txt", with 9, is
        // refused on its length.
        return name.size() > 11 && name.compare(0, 11, L"update.zip.") == 0;
    });

    // Files 000001 and 000002 both pass the filter; the open handle on the second is what keeps
    // it, so atWork must stay open until here.
    CHECK(!fileExists(scratch.file(L"update.zip.000001.part")));
    CHECK(fileExists(scratch.file(L"update.zip.000002.part")));
    CHECK(fileExists(scratch.file(L"update.zip.000003.part")));
    CHECK_EQ(contents(scratch.file(L"notes.txt")), std::string("kept"));
    // Folders are not even offered.
    CHECK(std::find(asked.begin(), asked.end(), L"update.zip.000003.part") == asked.end());
    // It was offered and refused, so it survived through the filter's answer and not by being
    // passed over.
    CHECK(std::find(asked.begin(), asked.end(), L"notes.txt") != asked.end());
}

} // namespace

int main()
{
    return runTests({
        {"writtenBytesReadBackAndMap", writtenBytesReadBackAndMap},
        {"newFileIsNeverAnExistingOne", newFileIsNeverAnExistingOne},
        {"plainFilesOnlyAreOpened", plainFilesOnlyAreOpened},
        {"replaceTakesTheNameOfAnExistingFile", replaceTakesTheNameOfAnExistingFile},
        {"unusedLeftoversAloneAreRemoved", unusedLeftoversAloneAreRemoved},
    });
}
