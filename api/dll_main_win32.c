/* Loader entry point of norb.dll. Loading the library sets nothing up: every
 * instance is created by NORB_Init. The only work is to turn off the
 * per-thread attach and detach notifications, which the library has no use
 * for, so that thread creation in the host does not page this DLL in.
 *
 * The result of DisableThreadLibraryCalls is not a reason to refuse the load:
 * the notifications would only reach this function, which ignores them. */
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
#endif
