// moxen-patcher: the patcher with its window.
#include "app/MoxenPatcherApp.h"

wxIMPLEMENT_APP(VexaPatch::MoxenPatcherApp);
