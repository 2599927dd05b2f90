// The DLL's attach routine. It does nothing and reports success for every
// notification: the library has no start-up or shutdown work, and the key
// file is read at the first triple-DES call instead of under the loader lock.

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
