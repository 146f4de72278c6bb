#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

// File and process helpers shared by the tests and their helper programs.
// Reports between them are UTF-16 text files of "key=value" lines.

namespace vantrel::test {

std::wstring ownFilePath();
std::wstring ownFolder();
std::wstring tempFolder(); // without a trailing backslash

bool fileExists(const std::wstring &path);
void createFolder(const std::wstring &path);
void copyFile(const std::wstring &from, const std::wstring &to);
void removeFile(const std::wstring &path);
// Removes the folder and everything in it, if it exists.
void removeTree(const std::wstring &path);

void writeReport(const std::wstring &path, const std::map<std::wstring, std::wstring> &values);
std::map<std::wstring, std::wstring> readReport(const std::wstring &path);

// Polls until the file exists; false when the timeout passes first.
bool waitForFile(const std::wstring &path, std::chrono::milliseconds timeout);

// Runs the program with the arguments, each quoted, and returns its exit
// status; throws when it cannot be started or does not end in time.
unsigned long runAndWait(const std::wstring &program, const std::vector<std::wstring> &arguments,
                         std::chrono::milliseconds timeout);

// The process's arguments after the program name.
std::vector<std::wstring> commandLineArguments();

} // namespace vantrel::test
