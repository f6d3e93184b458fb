// moxen-patcher-cli: the patcher without a window, for administrators and scripts. The same command
// line, start-up and jobs as moxen-patcher; see app/console/ConsoleFrontEnd.h for what differs and
// app/console/ConsoleApplication.h for the exit statuses.
#include "app/console/ConsoleApplication.h"

int main(int argc, char** argv)
{
    return VexaPatch::ConsoleApplication::Run(argc, argv);
}
