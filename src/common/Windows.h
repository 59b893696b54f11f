#pragma once
// <windows.h> for the few files that call the Windows API, without what would leak into our
// own names: the min and max macros, and MessageBox, which would rename every member of that
// name (Operator::MessageBox). Include this instead of <windows.h>, and only from .cpp files
// or from headers that no other layer includes.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef MessageBox
#endif
