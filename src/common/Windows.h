#pragma once
// <windows.h>, met only here. Its definitions (WIN32_LEAN_AND_MEAN, NOMINMAX, UNICODE, the
// Windows version) come from the build for every Windows target; what is left to tame is
// MessageBox, a macro that would rename every member of that name (Operator::MessageBox).
// Include this instead of <windows.h>, and only from .cpp files or from headers that no other
// layer includes.
#ifdef _WIN32
#if !defined(WIN32_LEAN_AND_MEAN) || !defined(NOMINMAX) || !defined(UNICODE) || \
    !defined(_WIN32_WINNT)
#error "a Windows target without the build's <windows.h> definitions"
#endif
#include <windows.h>
#undef MessageBox
#endif
