#include "app/CommandLine.h"

#include "kernel/FileUtil.h"
#include "kernel/Messages.h"
#include "kernel/ProcessRunner.h"
#include "kernel/RunSettings.h"
#include "kernel/StatusMessage.h"
#include "kernel/TextConversion.h"
#include "platform/SystemPath.h"

#include <wx/cmdline.h>
#include <wx/tokenzr.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace VexaPatch {

namespace {

// The parser's table, in the order the usage text lists it. Descriptions are message ids, looked up
// in the message language when the parser is built.
struct CommandLineEntry
{
    wxCmdLineEntryType kind;
    const char* shortName;
    const char* longName;
    int descriptionId;
    wxCmdLineParamType type;
    int flags;
};

constexpr CommandLineEntry COMMAND_LINE[] = {
    {wxCMD_LINE_SWITCH, "h", "help", 121, wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "a", "admin", 122, wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_PARAM, "c", "current", 123, wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL},
    {wxCMD_LINE_OPTION, "l", "list", 124, wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, "s", "server", 125, wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, "f", "final", 126, wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_PARAM, "t", "target", 127, wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL},
    {wxCMD_LINE_SWITCH, "r", "repair", 129, wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, "o", "onexit", 130, wxCMD_LINE_VAL_STRING, 0},
};

void DescribeCommandLine(wxCmdLineParser& parser)
{
    for (const CommandLineEntry& entry : COMMAND_LINE) {
        const wxString description = LoadMessage(entry.descriptionId);
        switch (entry.kind) {
        case wxCMD_LINE_SWITCH:
            parser.AddSwitch(entry.shortName, entry.longName, description, entry.flags);
            break;
        case wxCMD_LINE_OPTION:
            parser.AddOption(entry.shortName, entry.longName, description, entry.type, entry.flags);
            break;
        case wxCMD_LINE_PARAM:
            // Parameters are positional; their names only document the table.
            parser.AddParam(description, entry.type, entry.flags);
            break;
        default:
            break;
        }
    }
}

} // namespace

std::wstring AbsoluteDirectory(const std::wstring& directory)
{
    if (directory.empty() || directory[0] == L'/' || directory[0] == L'\\')
        return directory;
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr)
        return directory;
    std::wstring absolute = OS::FromSystemPath(cwd);
    std::free(cwd);
    std::wstring relative = directory;
    if (relative == L".")
        relative.clear();
    else if (relative.rfind(L"./", 0) == 0)
        relative.erase(0, 2);
    return relative.empty() ? VexaUtil::JoinPath(absolute, L"") : VexaUtil::JoinPath(absolute, relative);
}

bool ListBuilds(const std::wstring& utility, const std::wstring& listFile)
{
    // The system's separator throughout: for the utility, which gets the path as an argument, and for
    // reading the file here.
    const std::string narrowListFile = OS::ToSystemPath(listFile);
    const std::string arguments = "listbuilds \"" + narrowListFile + "\"";
    std::unique_ptr<VexaUtil::ChildProcess> child = VexaUtil::StartProcess(utility, arguments);
    if (!child)
        return false;
    // What the utility prints is of no interest; it is read only so that the utility never blocks on
    // a full pipe.
    VexaUtil::ReadUntilEnd(*child, [](const std::string&, bool) {});
    child.reset();

    std::string contents;
    {
        std::ifstream in(narrowListFile, std::ios::binary);
        if (!in)
            return false;
        contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Every piece followed by a comma is a build; text after the last comma is not.
    RunSettings& settings = RunSettings::Get();
    size_t added = 0;
    size_t start = 0;
    for (size_t comma = contents.find(','); comma != std::string::npos; comma = contents.find(',', start)) {
        settings.AddBuild(contents.substr(start, comma - start));
        ++added;
        start = comma + 1;
    }

    VexaUtil::DeleteFile(listFile);
    return added > 0;
}

CommandLineCheck CheckCommandLine(int argc, wchar_t** argv)
{
    wxCmdLineParser parser(argc, argv);
    DescribeCommandLine(parser);
    if (parser.Parse(true) != 0)
        return CommandLineCheck::Invalid;
    if (parser.Found("help")) {
        parser.Usage();
        return CommandLineCheck::Help;
    }
    return CommandLineCheck::Valid;
}

bool ProcessCommandLine(int argc, wchar_t** argv, ApplicationValues& values)
{
    RunSettings& settings = RunSettings::Get();

    wxCmdLineParser parser(argc, argv);
    DescribeCommandLine(parser);
    // Parse(true) shows the usage text and the error itself.
    if (parser.Parse(true) != 0)
        return false;

    if (parser.Found("help"))
        parser.Usage();

    wxString onExit;
    values.onExitRequested = parser.Found("onexit", &onExit);
    values.onExitProgram = onExit.ToStdWstring();

    wxString finalBuild;
    if (parser.Found("final", &finalBuild))
        settings.SetFinalBuild(VexaUtil::ToNarrow(finalBuild.ToStdWstring()));

    settings.SetRepair(parser.Found("repair"));

    // Without a parameter the servers, the server list and the admin switch are not looked at.
    const size_t paramCount = parser.GetParamCount();
    if (paramCount == 0)
        return true;

    const std::wstring first = parser.GetParam(0).ToStdWstring();
    const std::wstring target = paramCount == 1 ? first : parser.GetParam(1).ToStdWstring();
    // Every character kept (a path is no 8-bit text); made absolute now, since start-up changes the
    // working directory later.
    settings.SetInstallPath(AbsoluteDirectory(target));

    const std::wstring& installPath = settings.GetInstallPath();
    if (!ListBuilds(VexaUtil::JoinPath(installPath, PRODUCT_UTILITY),
                    VexaUtil::JoinPath(installPath, BUILD_LIST_FILE)))
        settings.SetCurrentBuild(VexaUtil::ToNarrow(first));

    wxString servers;
    if (parser.Found("server", &servers)) {
        // The elevated relaunch passes every candidate this way, separated by ";".
        wxStringTokenizer pieces(servers, ";", wxTOKEN_STRTOK);
        while (pieces.HasMoreTokens())
            settings.AddServer(pieces.GetNextToken().ToStdWstring());
    }

    wxString listFile;
    if (parser.Found("list", &listFile) && !settings.ReadServerList(listFile.ToStdWstring()))
        SendStatusMessage(StatusError, LoadMessage(136) + listFile.ToStdWstring());

    if (!settings.GetServerCandidates().empty())
        settings.SetDownload(true);

    values.adminSwitch = parser.Found("admin");
    return true;
}

} // namespace VexaPatch
