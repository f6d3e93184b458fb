// moxen-patcher-cli: the patcher without a window.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::puts("Usage: moxen-patcher-cli [-h] [-a] [-l <str>] [-s <str>] [-f <str>] [-r] [-o <str>] "
                      "[current_install_version] [target_directory]");
            return 0;
        }
    }
    return 1;
}
