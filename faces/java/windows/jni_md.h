/* The machine-dependent part of the JNI headers for Windows, used with a
 * JDK's portable jni.h when cross-building talvor_java_api.dll.
 *
 * JNI functions and native methods are stdcall on 32-bit Windows; x86_64
 * Windows has a single calling convention. JNIEXPORT marks nothing: the
 * DLL's generated .def file alone decides what it exports, under the
 * decorated names a 32-bit JVM looks for. */
#ifndef _JAVASOFT_JNI_MD_H_
#define _JAVASOFT_JNI_MD_H_

#ifndef JNIEXPORT
#define JNIEXPORT
#endif
#define JNIIMPORT

#if defined(_WIN32) && !defined(_WIN64)
#define JNICALL __stdcall
#else
#define JNICALL
#endif

typedef int jint;
typedef long long jlong;
typedef signed char jbyte;

#endif /* !_JAVASOFT_JNI_MD_H_ */
