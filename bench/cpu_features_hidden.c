/* Preloaded into a benchmark so that it runs, natively and at full speed, as
 * though the processor lacked some instruction-set extensions: the library
 * then chooses, at its first call, the engines a processor without them
 * would run, and those engines are timed on this machine. scripts/bench and
 * scripts/bench-windows preload it; the build makes it for the build's own
 * word size (the i386 build's copy goes into 32-bit processes, Wine's
 * included).
 *
 *   RI3ZED_HIDE_CPU=avx512 LD_PRELOAD=.../libri3zed_cpu_features_hidden.so PROGRAM ...
 *
 * RI3ZED_HIDE_CPU names what to hide, comma-separated:
 *   avx512  every AVX-512 subset (F, DQ, IFMA, CD, BW, VL, VBMI, VBMI2, VNNI,
 *           BITALG, VPOPCNTDQ, FP16, ...) and GFNI, VAES, VPCLMULQDQ: what a
 *           processor of the AVX2 class has (Haswell to Zen 3, Intel's client
 *           cores)
 *   avx2    also AVX2, BMI1, BMI2 and FMA: an AVX processor (Sandy Bridge)
 *   avx     also AVX, OSXSAVE and F16C: an SSE4.2 processor (Nehalem)
 *   ssse3   also SSSE3, SSE4.1, SSE4.2 and POPCNT: an SSE2/SSE3 processor
 *   gfni    GFNI alone;  vbmi  AVX-512 VBMI and VBMI2 alone
 * A name not in the list is reported on standard error and hides nothing.
 *
 * How: the kernel's CPUID faulting (arch_prctl ARCH_SET_CPUID, 0) makes every
 * CPUID instruction of the process raise SIGSEGV. The handler runs the real
 * CPUID with faulting lifted for that one instruction, clears the hidden
 * bits and resumes after the instruction. XGETBV is not trapped: software
 * must ask CPUID first, as the library does. The setting does not survive
 * execve, which is why this is a preloaded library and not a launcher: each
 * program started again with the variable set sets it again.
 *
 * A program that installs a SIGSEGV handler of its own (Wine does, for the
 * Windows exceptions it raises) would take the trap away, and CPUID would
 * then crash it. So sigaction() and signal() are wrapped: the program's
 * handler is recorded and runs for every fault that is not a CPUID, with the
 * flags and the mask it asked for (Wine's handlers run on its signal stack),
 * while this library's handler stays the one the kernel calls.
 *
 * Where the processor or the kernel has no CPUID faulting, it says so on
 * standard error and hides nothing; the benchmarks check what the library
 * sees before they label a figure with a processor class. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

/* <asm/prctl.h>'s values, which an i386 build's headers may lack. */
#ifndef ARCH_SET_CPUID
#define ARCH_SET_CPUID 0x1012
#endif
#ifndef SYS_arch_prctl
#define SYS_arch_prctl 384 /* i386 */
#endif

#if defined(__x86_64__)
#define REGISTER_IP REG_RIP
#define REGISTER_A REG_RAX
#define REGISTER_B REG_RBX
#define REGISTER_C REG_RCX
#define REGISTER_D REG_RDX
#else
#define REGISTER_IP REG_EIP
#define REGISTER_A REG_EAX
#define REGISTER_B REG_EBX
#define REGISTER_C REG_ECX
#define REGISTER_D REG_EDX
#endif

/* The bits cleared from CPUID's answers: leaf 1 ECX, leaf 7 subleaf 0 EBX,
 * ECX and EDX. */
static uint32_t hidden_leaf1_ecx, hidden_leaf7_ebx, hidden_leaf7_ecx, hidden_leaf7_edx;
/* Leaf 13 subleaf 0 then reports no YMM or AVX-512 register state. */
static int hide_vector_state;
static int trapping;

typedef int system_sigaction(int, const struct sigaction*, struct sigaction*);

static system_sigaction* real_sigaction(void) {
    static system_sigaction* found;
    if (found == NULL) {
        /* An object pointer becomes a function pointer through its bytes. */
        void* const symbol = dlsym(RTLD_NEXT, "sigaction");
        memcpy(&found, &symbol, sizeof found);
    }
    return found;
}

/* The program's own SIGSEGV disposition, run for every fault but CPUID. */
static struct sigaction program_action;

static void real_cpuid(uint32_t leaf, uint32_t subleaf, uint32_t answer[4]) {
    __asm__ volatile("cpuid"
                     : "=a"(answer[0]), "=b"(answer[1]), "=c"(answer[2]), "=d"(answer[3])
                     : "a"(leaf), "c"(subleaf));
}

static void on_fault(int signal_number, siginfo_t* info, void* context);

/* Puts this library's handler in for SIGSEGV with the flags and the mask of
 * the program's disposition; SA_NODEFER so that a CPUID in the program's own
 * handler is answered too. */
static int install_handler(void) {
    struct sigaction action = program_action;
    action.sa_sigaction = on_fault;
    action.sa_flags = (program_action.sa_flags & ~(int)SA_RESETHAND) | SA_SIGINFO | SA_NODEFER;
    return real_sigaction()(SIGSEGV, &action, NULL);
}

/* A fault that is not a CPUID goes where the program wanted it. Under the
 * default disposition (or SIG_IGN, which the kernel does not honour for a
 * fault either) the default comes back and the instruction faults again on
 * return, so the program dies of it as it would have without this library. */
static void pass_on(int signal_number, siginfo_t* info, void* context) {
    if (program_action.sa_flags & SA_SIGINFO) {
        program_action.sa_sigaction(signal_number, info, context);
    } else if (program_action.sa_handler != SIG_DFL && program_action.sa_handler != SIG_IGN) {
        program_action.sa_handler(signal_number);
    } else {
        struct sigaction fallback;
        memset(&fallback, 0, sizeof fallback);
        fallback.sa_handler = SIG_DFL;
        real_sigaction()(SIGSEGV, &fallback, NULL);
    }
}

static void on_fault(int signal_number, siginfo_t* info, void* context) {
    ucontext_t* const interrupted = context;
    greg_t* const registers = interrupted->uc_mcontext.gregs;
    const unsigned char* const instruction =
        (const unsigned char*)(uintptr_t)registers[REGISTER_IP];
    if (info->si_code != SI_KERNEL || instruction[0] != 0x0f || instruction[1] != 0xa2) {
        pass_on(signal_number, info, context);
        return;
    }
    const uint32_t leaf = (uint32_t)registers[REGISTER_A];
    const uint32_t subleaf = (uint32_t)registers[REGISTER_C];
    uint32_t answer[4];
    syscall(SYS_arch_prctl, ARCH_SET_CPUID, 1);
    real_cpuid(leaf, subleaf, answer);
    syscall(SYS_arch_prctl, ARCH_SET_CPUID, 0);
    if (leaf == 1) answer[2] &= ~hidden_leaf1_ecx;
    if (leaf == 7 && subleaf == 0) {
        answer[1] &= ~hidden_leaf7_ebx;
        answer[2] &= ~hidden_leaf7_ecx;
        answer[3] &= ~hidden_leaf7_edx;
    }
    /* Subleaf 1 lists later extensions of the same families (AVX-VNNI,
     * AVX512-BF16, ...): none of them is left where AVX-512 is hidden. */
    if (leaf == 7 && subleaf == 1 && hidden_leaf7_ebx != 0) answer[0] = 0;
    if (leaf == 13 && subleaf == 0 && hide_vector_state) answer[0] &= ~0xe4u;
    registers[REGISTER_A] = answer[0];
    registers[REGISTER_B] = answer[1];
    registers[REGISTER_C] = answer[2];
    registers[REGISTER_D] = answer[3];
    registers[REGISTER_IP] += 2;
}

int sigaction(int signal_number, const struct sigaction* action, struct sigaction* previous) {
    if (signal_number != SIGSEGV || !trapping) {
        return real_sigaction()(signal_number, action, previous);
    }
    const struct sigaction recorded = program_action;
    if (action != NULL) {
        program_action = *action;
        if (install_handler() != 0) {
            program_action = recorded;
            return -1;
        }
    }
    if (previous != NULL) *previous = recorded;
    return 0;
}

sighandler_t signal(int signal_number, sighandler_t handler) {
    struct sigaction action, previous;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    /* Through the wrapper above, so that SIGSEGV stays trapped. */
    if (sigaction(signal_number, &action, &previous) != 0) return SIG_ERR;
    return previous.sa_handler;
}

/* Hides the extensions of one name; 0 for a name not known. */
static int hide(const char* name, size_t length) {
    static const struct {
        const char* name;
        int level; /* 1 avx512, 2 avx2, 3 avx, 4 ssse3 */
    } levels[] = {{"avx512", 1}, {"avx2", 2}, {"avx", 3}, {"ssse3", 4}};
    for (size_t i = 0; i < sizeof levels / sizeof levels[0]; ++i) {
        if (strlen(levels[i].name) != length || memcmp(levels[i].name, name, length) != 0) {
            continue;
        }
        const int level = levels[i].level;
        if (level >= 1) {
            hidden_leaf7_ebx |= 0xdc230000u; /* AVX512F, DQ, IFMA, PF, ER, CD, BW, VL */
            hidden_leaf7_ecx |= 0x00005f42u; /* VBMI, VBMI2, GFNI, VAES, VPCLMULQDQ, VNNI,
                                                BITALG, VPOPCNTDQ */
            hidden_leaf7_edx |= 0x0080010cu; /* 4VNNIW, 4FMAPS, VP2INTERSECT, FP16 */
        }
        if (level >= 2) {
            hidden_leaf7_ebx |= 0x00000128u; /* BMI1, AVX2, BMI2 */
            hidden_leaf1_ecx |= 0x00001000u; /* FMA */
        }
        if (level >= 3) {
            hidden_leaf1_ecx |= 0x38000000u; /* OSXSAVE, AVX, F16C */
            hide_vector_state = 1;
        }
        if (level >= 4) hidden_leaf1_ecx |= 0x00980200u; /* SSSE3, SSE4.1, SSE4.2, POPCNT */
        return 1;
    }
    if (length == 4 && memcmp(name, "gfni", 4) == 0) {
        hidden_leaf7_ecx |= 0x00000100u;
        return 1;
    }
    if (length == 4 && memcmp(name, "vbmi", 4) == 0) {
        hidden_leaf7_ecx |= 0x00000042u; /* VBMI, VBMI2 */
        return 1;
    }
    return 0;
}

__attribute__((constructor)) static void hide_features(void) {
    const char* names = getenv("RI3ZED_HIDE_CPU");
    if (names == NULL || *names == '\0') return;
    int hiding = 0;
    while (*names != '\0') {
        const size_t length = strcspn(names, ",");
        if (length > 0 && !hide(names, length)) {
            fprintf(stderr, "cpu-features-hidden: RI3ZED_HIDE_CPU: unknown name \"%.*s\"\n",
                    (int)length, names);
        } else if (length > 0) {
            hiding = 1;
        }
        names += length;
        if (*names == ',') ++names;
    }
    if (!hiding) return;
    /* The disposition the program had before: the default, unless a library
     * loaded earlier installed one. */
    real_sigaction()(SIGSEGV, NULL, &program_action);
    if (install_handler() != 0) return;
    if (syscall(SYS_arch_prctl, ARCH_SET_CPUID, 0) != 0) {
        real_sigaction()(SIGSEGV, &program_action, NULL);
        fprintf(stderr,
                "cpu-features-hidden: this processor or kernel has no CPUID faulting; "
                "nothing hidden\n");
        return;
    }
    trapping = 1;
}
