// The public functions: each calls its inner function with the same
// arguments on the default connection, as one call (conn_call: the
// connection's lock held, its message kept), and hands back the result
// unchanged.
#include <type_traits>

#include "conn.h"
#include "inner.h"

#define TALVOR_API(result, name, parameters, arguments)      \
  result Talvor##name parameters {                           \
    conn_call call(default_conn(), #name, !is_error(#name)); \
    return TalvorInner##name arguments;                      \
  }
namespace {
// TalvorError reads the code: it leaves the message as it is.
constexpr bool is_error(const char *name) {
  return name[0] == 'E' && name[1] == 'r' && name[2] == 'r' && name[3] == 'o' && name[4] == 'r' && !name[5];
}
}  // namespace
#include "api_list.h"

// The list and the chief header must declare the same functions: a
// difference would otherwise define an overload and leave a name undefined.
#define TALVOR_API(result, name, parameters, arguments)                                      \
  static_assert(std::is_same<decltype(&Talvor##name), result(*) parameters>::value &&        \
                    std::is_same<decltype(&TalvorInner##name), result(*) parameters>::value, \
                "Talvor" #name " differs from its declaration");
#include "api_list.h"
