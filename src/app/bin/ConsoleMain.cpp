// moxen-patcher-cli: the patcher without a window, for administrators and scripts. The same command
// line, start-up and jobs as moxen-patcher; see app/ConsoleFrontEnd.h for what differs and
// app/ConsoleApplication.h for the exit statuses.
#include "app/ConsoleApplication.h"

int main(int argc, char** argv)
{
    return VexaPatch::ConsoleApplication::Run(argc, argv);
}
