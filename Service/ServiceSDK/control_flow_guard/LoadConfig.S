// The image's load configuration directory with the control-flow guard
// fields, and the two guard pointers that instrumented code calls through.
//
// Why here: a Windows image built with control-flow guard needs a load
// configuration (the symbol _load_config_used, which the linker points the
// directory at) naming the guard function table and the two pointers. MSVC's
// runtime supplies it; Debian's mingw-w64 10 runtime has none, and its
// winnt.h stops before the guard fields, so the layout is written out here.
// lld fills in the __guard_* symbols when it links with --guard-cf.
//
// The loader of a Windows with control-flow guard replaces both pointers:
// the dispatch pointer (what x86-64 code compiled with -mguard=cf calls, the
// target in %rax) with a function that checks the target against the
// module's guard table and jumps to it, the check pointer with one that only
// checks. Until then, and on a Windows or a Wine that does not enforce the
// guard, they point to the functions here: the dispatch jumps to the target,
// the check returns. The test build points them to checks of its own
// (EnforcedCheck.cpp), since Wine never replaces them.

#if TRELLAN_TEST_BUILD
#define GUARD_CHECK GuardCheckChecked
#define GUARD_DISPATCH GuardDispatchChecked
#else
#define GUARD_CHECK GuardCheckNothing
#define GUARD_DISPATCH GuardDispatchUnchecked
#endif

    .section .rdata,"dr"
    .globl _load_config_used
    .p2align 3
// IMAGE_LOAD_CONFIG_DIRECTORY64, through GuardLongJumpTargetCount.
_load_config_used:
    .long 192                           // Size
    .long 0                             // TimeDateStamp
    .short 0, 0                         // MajorVersion, MinorVersion
    .long 0, 0, 0                       // GlobalFlagsClear, GlobalFlagsSet, CriticalSectionDefaultTimeout
    .quad 0, 0, 0, 0, 0, 0              // DeCommitFreeBlockThreshold .. ProcessAffinityMask
    .long 0                             // ProcessHeapFlags
    .short 0, 0                         // CSDVersion, DependentLoadFlags
    .quad 0                             // EditList
    .quad 0                             // SecurityCookie: the stack protector keeps its own (__stack_chk_guard)
    .quad 0, 0                          // SEHandlerTable, SEHandlerCount: 32-bit images only
    .quad __guard_check_icall_fptr      // GuardCFCheckFunctionPointer
    .quad __guard_dispatch_icall_fptr   // GuardCFDispatchFunctionPointer
    .quad __guard_fids_table            // GuardCFFunctionTable
    .quad __guard_fids_count            // GuardCFFunctionCount
    .long __guard_flags                 // GuardFlags
    .short 0, 0                         // CodeIntegrity: Flags, Catalog
    .long 0, 0                          // CodeIntegrity: CatalogOffset, Reserved
    .quad __guard_iat_table             // GuardAddressTakenIatEntryTable
    .quad __guard_iat_count             // GuardAddressTakenIatEntryCount
    .quad __guard_longjmp_table         // GuardLongJumpTargetTable
    .quad __guard_longjmp_count         // GuardLongJumpTargetCount

// Where MSVC keeps them: a section that the loader makes writable while it
// replaces them (lld merges it into .rdata).
    .section .00cfg,"dr"
    .globl __guard_check_icall_fptr
    .globl __guard_dispatch_icall_fptr
    .p2align 3
__guard_check_icall_fptr:
    .quad GUARD_CHECK
__guard_dispatch_icall_fptr:
    .quad GUARD_DISPATCH

    .text
#if TRELLAN_TEST_BUILD
// The check: GuardCheckEnforced(target in %rcx, the caller's return address).
    .def GuardCheckChecked; .scl 3; .type 32; .endef
    .p2align 4
GuardCheckChecked:
    movq (%rsp), %rdx
    jmp GuardCheckEnforced

// Checks %rax with GuardCheckEnforced and jumps to it. Every argument
// register of the call (rcx, rdx, r8, r9, xmm0 to xmm5) is kept, and the
// stack is as the caller left it when the target starts.
    .def GuardDispatchChecked; .scl 3; .type 32; .endef
    .p2align 4
GuardDispatchChecked:
    .seh_proc GuardDispatchChecked
    subq $168, %rsp                     // 32 shadow, 6 xmm, 5 registers; 16-byte aligned for the call
    .seh_stackalloc 168
    .seh_endprologue
    movq %rax, 160(%rsp)
    movq %rcx, 128(%rsp)
    movq %rdx, 136(%rsp)
    movq %r8, 144(%rsp)
    movq %r9, 152(%rsp)
    movdqa %xmm0, 32(%rsp)
    movdqa %xmm1, 48(%rsp)
    movdqa %xmm2, 64(%rsp)
    movdqa %xmm3, 80(%rsp)
    movdqa %xmm4, 96(%rsp)
    movdqa %xmm5, 112(%rsp)
    movq %rax, %rcx
    movq 168(%rsp), %rdx                // the caller's return address
    callq GuardCheckEnforced
    movdqa 32(%rsp), %xmm0
    movdqa 48(%rsp), %xmm1
    movdqa 64(%rsp), %xmm2
    movdqa 80(%rsp), %xmm3
    movdqa 96(%rsp), %xmm4
    movdqa 112(%rsp), %xmm5
    movq 128(%rsp), %rcx
    movq 136(%rsp), %rdx
    movq 144(%rsp), %r8
    movq 152(%rsp), %r9
    movq 160(%rsp), %rax
    addq $168, %rsp
    jmpq *%rax
    .seh_endproc
#else
    .def GuardCheckNothing; .scl 3; .type 32; .endef
    .p2align 4
GuardCheckNothing:
    retq

    .def GuardDispatchUnchecked; .scl 3; .type 32; .endef
    .p2align 4
GuardDispatchUnchecked:
    jmpq *%rax
#endif
