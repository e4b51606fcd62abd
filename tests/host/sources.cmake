# Which kernel sources the host build compiles: all of them, once, into the
# library kernel_host, except those that are the machine itself (boot and
# exception code, page tables, the UART, start-up order, the glue that meets
# the C library's needs inside the image).  Portable code must build on the
# host layer; a source that cannot is listed here with the reason.
set(KERNEL_HOST_DIRS arch/arm64 init kernel mm fs lib drivers net block ipc security crypto virt io_uring usr)

# Regular expressions over paths from the top of the tree.
set(KERNEL_HOST_EXCLUDE
  # The architecture: entry, set-up, page tables and machine-level routines.
  # Only portable pieces kept under arch/ are taken (listed below).
  "^arch/"
  # Start-up order, the initial task and the banner: the image's own.
  "^init/"
  # Timer-counter clock, CPU relax and busy waits of the machine; the host
  # layer has its own (tests/host/support/host_printk_env.cpp).
  "^kernel/printk/printk_env\\.cpp$"
  # Restart/halt through firmware calls.
  "^kernel/panic_machine\\.cpp$"
  "^drivers/firmware/psci/"
  # The SMC and HVC instructions of the firmware calling convention.
  "^drivers/firmware/smccc/"
  # The UART's register-level code and its early mapping through the fixmap.
  "^drivers/tty/serial/(earlycon|amba-pl011)\\.cpp$"
  # The UART drivers the machine has none of: their tests compile each one
  # against a fake register file.
  "^drivers/tty/serial/(amba-pl010|mvebu-uart|samsung_tty)\\.cpp$"
  # The interrupt controllers' register-level drivers (system registers of
  # the CPU interface, device memory).
  "^drivers/irqchip/"
  # The C-library functions the linked archives expect of the image: on the
  # host the real C library serves them.
  "^lib/clib_glue\\.cpp$"
  # The random-number driver reaches timers, kernel threads, sysctl and the
  # scheduler; every test would link it through the printf engine's pointer
  # key.  Tests get the seeded stand-in (support/host_random.cpp), and
  # random_test compiles the driver itself.
  "^drivers/char/random\\.cpp$"
  # The architected timer's system registers and per-CPU interrupt.
  "^drivers/clocksource/arm_arch_timer\\.cpp$"
  # User page tables and TLB invalidation (the fault path, teardown, fork
  # copy, the TLB gather, the protection change's walk over the entries),
  # the kernel's own address space over the boot tables, and the user-copy
  # checks against the image's text and stacks.
  "^mm/(memory|mmu_gather|init-mm|usercopy|mprotect)\\.cpp$"
  # The page-table walker and the smaps figures that count the pages it
  # finds read the machine's entries.
  "^mm/pagewalk\\.cpp$"
  "^fs/proc/task_mmu_pages\\.cpp$"
  # The ELF loader ends by starting the new program in the task's exception
  # frame; its header checks are portable and live in fs/binfmt_checks.cpp.
  "^fs/binfmt_elf\\.cpp$"
  # The RCU grace-period machine, its threads, expedited grace periods,
  # stall warnings, batched freeing and the read-side entry points run on
  # the machine's CPUs, tick and threads; host tests get grace periods from
  # the host_rcu stand-in.  The callback lists, rcu_sync and sleepable RCU
  # are portable and stay.
  "^kernel/rcu/(tree|tree_exp|tree_stall|kvfree|update|tasks|work_interim)\\.cpp$"
  # sigprocmask and sigsuspend: C-library names, and no host test calls the
  # kernel's.
  "^kernel/signal_mask\\.cpp$"
  # The signal system calls call those two; the handlers are reached only
  # through the machine's call table.
  "^kernel/signal_syscalls\\.cpp$"
  # The scheduler's calls named as the C library's (sched_setscheduler,
  # sched_setaffinity, sched_getaffinity) and its parameter record.
  "^kernel/sched/policy_calls\\.cpp$"
  # The restartable-sequence fix-up reads and moves the interrupted pc in
  # the saved user registers.
  "^kernel/rseq_resume\\.cpp$"
  # Seccomp's entry check reads the call from the saved user registers and
  # writes its result there.
  "^kernel/seccomp_entry\\.cpp$"
  # The user namespaces' /proc/sys files need the proc file system's
  # sysctl tree; host tests get namespaces without them.
  "^kernel/user_sysctl\\.cpp$"
)
# Portable files under an excluded folder.
set(KERNEL_HOST_INCLUDE
  "^arch/arm64/lib/csum\\.cpp$"
  # The instruction encoder and decoder are pure functions over words.
  "^arch/arm64/lib/insn\\.cpp$"
  # The identification-register table and its sanitising rules read only
  # the records they are given.
  "^arch/arm64/kernel/cpufeature_regs\\.cpp$"
  # The command line's path and the initcall wrapper are portable.
  "^init/(command_line|initcalls|initrd|initramfs|system_state)\\.cpp$"
  # The initial root's file-system type and root mounting are portable.
  "^init/do_mounts\\.cpp$"
  # The ASID allocator is plain code over two machine hooks.
  "^arch/arm64/mm/context\\.cpp$"
)

set(KERNEL_HOST_SOURCES)
foreach(d ${KERNEL_HOST_DIRS})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${TOP} "${TOP}/${d}/*.cpp")
  foreach(f ${found})
    set(take TRUE)
    foreach(re ${KERNEL_HOST_EXCLUDE})
      if(f MATCHES "${re}")
        set(take FALSE)
      endif()
    endforeach()
    foreach(re ${KERNEL_HOST_INCLUDE})
      if(f MATCHES "${re}")
        set(take TRUE)
      endif()
    endforeach()
    if(take)
      list(APPEND KERNEL_HOST_SOURCES ${TOP}/${f})
    endif()
  endforeach()
endforeach()

# Kernel sources that define functions under C-library names (the printf and
# scanf families, bsearch).  The sanitizer runtime defines those names too, so
# an archive member would never be fetched for them and a test would silently
# call the C library's version: these are linked into every test as objects.
# harness.namesakes checks that no other kernel source defines such a name.
set(KERNEL_HOST_NAMESAKES
  "^lib/vsprintf\\.cpp$"
  "^lib/vsscanf\\.cpp$"
  "^lib/bsearch\\.cpp$"
)
set(KERNEL_HOST_NAMESAKE_SOURCES)
foreach(f ${KERNEL_HOST_SOURCES})
  file(RELATIVE_PATH rel ${TOP} ${f})
  foreach(re ${KERNEL_HOST_NAMESAKES})
    if(rel MATCHES "${re}")
      list(APPEND KERNEL_HOST_NAMESAKE_SOURCES ${f})
    endif()
  endforeach()
endforeach()
list(REMOVE_ITEM KERNEL_HOST_SOURCES ${KERNEL_HOST_NAMESAKE_SOURCES})
