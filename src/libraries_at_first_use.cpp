// OpenSSL and SQLite opened at their first call. OpenSSL's libraries and SQLite's bind all
// their symbols as they load, thousands of look-ups that every run of the program would pay at
// start, while a run such as app_info never calls them. Each function the program calls
// (libraries_at_first_use.inc) is defined here as a jump through a slot of its own; the slot
// first leads to a resolver that opens the library and points the slot at the real function,
// as the loader's lazy binding does. The definitions are hidden: no library loaded later
// binds to them.
#include <dlfcn.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Laid out by the slots below: the target first, the jump reads it.
struct Slot {
  void* target;
  const char* name;
  std::uintptr_t library;
};

[[noreturn]] void cannot_load(const std::string& what) {
  // The loader's own exit status for a library it cannot load.
  std::fprintf(stderr, "nimbrel: %s\n", what.c_str());
  std::_Exit(127);
}

// Each library's own functions first (RTLD_DEEPBIND): the thousands of references that these
// libraries make to themselves are then found at once instead of after a search through every
// library loaded at start. Local: nothing loaded later binds to them by accident.
void* open_library(const char* name) {
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    cannot_load("cannot load " + std::string(name) + ": " + (why != nullptr ? why : "unknown error"));
  }
  return handle;
}

// SQLite takes its process-wide settings only before its first other call, which this is:
// no slot leads into the library before its open has ended. Memory statistics off: nothing
// reads them, and their one global mutex would be taken by every allocation of every
// connection.
void* open_sqlite() {
  void* library = open_library("libsqlite3.so.0");
  const auto config = reinterpret_cast<int (*)(int, ...)>(::dlsym(library, "sqlite3_config"));
  if (config == nullptr) cannot_load("no SQLite function sqlite3_config");
  (void)config(SQLITE_CONFIG_MEMSTATUS, 0);
  return library;
}

// Opened once and never closed: the slots point into them for the rest of the process.
void* library(std::uintptr_t which) {
  switch (which) {
    case 0: {
      static void* const crypto = open_library("libcrypto.so.3");
      return crypto;
    }
    case 1: {
      static void* const ssl = open_library("libssl.so.3");
      return ssl;
    }
    default: {
      static void* const sqlite = open_sqlite();
      return sqlite;
    }
  }
}

}  // namespace

extern "C" __attribute__((visibility("hidden"), used)) void nimbrel_first_use_resolve(Slot* slot) noexcept {
  void* const target = ::dlsym(library(slot->library), slot->name);
  if (target == nullptr) cannot_load(std::string("no library function ") + slot->name);
  // Two first calls side by side store the same address.
  __atomic_store_n(&slot->target, target, __ATOMIC_RELEASE);
}

// The resolver's way in: every argument register is kept across it (the integer ones, the
// vector ones and %al of a variadic call), then the call goes on to the function found.
// %r11 holds the slot; the stack is aligned as a call expects.
asm(R"(
  .set nimbrel_library_crypto, 0
  .set nimbrel_library_ssl, 1
  .set nimbrel_library_sqlite, 2
  .pushsection .text
  .p2align 4
  .type nimbrel_first_use_lazy, @function
nimbrel_first_use_lazy:
  pushq %rdi
  pushq %rsi
  pushq %rdx
  pushq %rcx
  pushq %r8
  pushq %r9
  pushq %rax
  pushq %r11
  subq $136, %rsp
  movdqa %xmm0, 0(%rsp)
  movdqa %xmm1, 16(%rsp)
  movdqa %xmm2, 32(%rsp)
  movdqa %xmm3, 48(%rsp)
  movdqa %xmm4, 64(%rsp)
  movdqa %xmm5, 80(%rsp)
  movdqa %xmm6, 96(%rsp)
  movdqa %xmm7, 112(%rsp)
  movq %r11, %rdi
  call nimbrel_first_use_resolve
  movdqa 0(%rsp), %xmm0
  movdqa 16(%rsp), %xmm1
  movdqa 32(%rsp), %xmm2
  movdqa 48(%rsp), %xmm3
  movdqa 64(%rsp), %xmm4
  movdqa 80(%rsp), %xmm5
  movdqa 96(%rsp), %xmm6
  movdqa 112(%rsp), %xmm7
  addq $136, %rsp
  popq %r11
  popq %rax
  popq %r9
  popq %r8
  popq %rcx
  popq %rdx
  popq %rsi
  popq %rdi
  jmp *(%r11)
  .size nimbrel_first_use_lazy, .-nimbrel_first_use_lazy
  .popsection
)");

#define NIMBREL_AT_FIRST_USE(lib, name)                  \
  asm(".pushsection .text\n"                        \
      ".globl " #name "\n"                          \
      ".hidden " #name "\n"                         \
      ".type " #name ", @function\n"                \
      ".p2align 3\n" #name ":\n"                    \
      "  jmp *nimbrel_slot_" #name "(%rip)\n"       \
      ".size " #name ", .-" #name "\n"              \
      "nimbrel_lazy_" #name ":\n"                   \
      "  leaq nimbrel_slot_" #name "(%rip), %r11\n" \
      "  jmp nimbrel_first_use_lazy\n"                \
      ".popsection\n"                               \
      ".pushsection .data\n"                        \
      ".p2align 3\n"                                \
      "nimbrel_slot_" #name ":\n"                   \
      "  .quad nimbrel_lazy_" #name "\n"            \
      "  .quad nimbrel_name_" #name "\n"            \
      "  .quad nimbrel_library_" #lib "\n"          \
      ".popsection\n"                               \
      ".pushsection .rodata\n"                      \
      "nimbrel_name_" #name ":\n"                   \
      "  .asciz \"" #name "\"\n"                    \
      ".popsection\n");
#include "src/libraries_at_first_use.inc"
#undef NIMBREL_AT_FIRST_USE
