// A DLL exported wrongly on purpose, to show that check_dll_exports.py finds
// each kind of fault: functions that take the wrong number of bytes, one
// that is not stdcall, a name missing, a name too many, ordinals swapped.
extern "C" {
int __stdcall Stub0() { return 0; }
int __stdcall Stub1(int a) { return a; }
int __stdcall Stub2(int a, int b) { return a + b; }
int __stdcall Stub3(int a, int b, int c) { return a + b + c; }
int __stdcall Stub4(int a, int b, int c, int d) { return a + b + c + d; }
int __stdcall Stub6(int a, int b, int c, int d, int e, int f) { return a + b + c + d + e + f; }
int __stdcall Stub7(int a, int b, int c, int d, int e, int f, int g) { return a + b + c + d + e + f + g; }
int Cdecl1(int a) { return a + 1; }
}
