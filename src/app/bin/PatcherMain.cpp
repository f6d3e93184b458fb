// moxen-patcher: the patcher with its window.
#include "app/window/MoxenPatcherApp.h"
#include "platform/SystemPath.h"

#include <string>
#include <vector>

wxIMPLEMENT_APP_NO_MAIN(VexaPatch::MoxenPatcherApp);

int main(int argc, char** argv)
{
    wxDISABLE_DEBUG_SUPPORT();
    // The toolkit would read the arguments in the locale's character set and drop one it cannot
    // convert (a path with "é" under LANG=C); the system's narrow text is UTF-8 whatever the locale.
    std::vector<std::wstring> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(OS::FromSystemPath(argv[i]));
    std::vector<wchar_t*> pointers;
    for (std::wstring& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return wxEntry(argc, pointers.data());
}
