/*
 * Builds the command-line help as one string and hands it to the plain message; start-up shows it
 * when the first argument is /? and then ends the program with ExitOk.
 */
#include "src/modHelp.h"

#include "src/PlainMessage.h"

namespace modHelp {

// The order of the arguments in the usage line has to match what CheckArguments reads: image,
// destination, drive. Building the text apart from ShowUsage lets it be had without opening a
// message.
std::wstring UsageText() {
    const std::wstring crlf = L"\r\n";
    const std::wstring quote = L"\"";
    // clang-format off
    return L"This utility is used to extract the contents of an ISO image to a directory on your hard drive" +
           crlf + crlf +
           L"Usage:  kavrolt <source.iso> <destination folder> <drive letter to use>" + crlf + crlf +
           L"If * is specified as the drive letter then the next available drive letter will be used" + crlf +
           L"If * is specified as the destination folder then the directory where it's running from will be used" +
           crlf +
           L"If the path/filename for the source iso image contains spaces then it must be encapsulated in " +
           quote + L"double qoutes" + quote + crlf +
           L"If the path/filename for the destination folder contains spaces then it must be encapsulated in " +
           quote + L"double qoutes" + quote + crlf + crlf + L"kavrolt /?  ---  displays this help message";
    // clang-format on
}

void ShowUsage() { ShowPlainMessage(UsageText()); }

}  // namespace modHelp
