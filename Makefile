# Corvane: the two commands a new machine needs are `make run` and `make test`.
#   make run     installs what is missing, builds, boots corvane in QEMU to a
#                busybox shell on the serial console (`poweroff` ends it)
#                (EFI=1: through the UEFI firmware, which runs the EFI stub;
#                USERSPACE=first: the project's own first program as /init,
#                tests/user/first.cpp)
#   make test    installs, builds, runs every test (host and QEMU) via ctest
#   make bench   runs the in-kernel benchmarks (instruction counts)
JOBS ?= $(shell nproc)
CLANG ?= clang-16
CLANGXX ?= clang++-16
APPEND ?= earlycon
QEMU_MACHINE ?= virt
# QEMU computes the architected pointer-authentication algorithm in software
# and the kernel signs its return addresses: the IMP DEF one runs far faster.
QEMU_CPU ?= max,pauth-impdef=on
QEMU_SMP ?= 2
QEMU_MEM ?= 1G
AAVMF ?= /usr/share/qemu-efi-aarch64/QEMU_EFI.fd
EFI ?=
# Run time of each fuzz target in `make test`, in seconds.
FUZZ_SECONDS ?= 10

.PHONY: all setup kernel host run test bench clean

all: kernel

setup:
	@scripts/setup.sh

kernel: setup
	@cmake -S . -B build/kernel -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-none-elf.cmake >/dev/null
	@ninja -C build/kernel -j$(JOBS)

host: kernel
	@CC=$(CLANG) CXX=$(CLANGXX) cmake -S tests -B build/host -G Ninja -DKERNEL_BUILD=$(CURDIR)/build/kernel -DFUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	@ninja -C build/host -j$(JOBS)

# With EFI=1 the firmware loads the image from QEMU's -kernel (fw_cfg) itself,
# passes APPEND as load options and offers no ACPI, so that it hands its
# device tree to the stub.
ifeq ($(EFI),1)
RUN_MACHINE = $(QEMU_MACHINE),acpi=off
RUN_DTB =
RUN_FIRMWARE = -bios $(AAVMF)
else
RUN_MACHINE = $(QEMU_MACHINE)
RUN_FIRMWARE =
# A direct boot names the RAM disk in the device tree's /chosen node, as
# this system's boot loaders do (the EFI stub does it itself).
RUN_DTB = $$(python3 scripts/run_dtb.py qemu-system-aarch64 $(RUN_MACHINE) $(QEMU_CPU) $(QEMU_SMP) $(QEMU_MEM) \
	build/kernel/corvane $(RUN_INITRD) build/kernel/run-dtb)
endif

# The RAM disk of `make run`: by default the busybox user space the kernel
# build packs (busybox, its applet links and usr/busybox/init); with
# USERSPACE=first the project's own first program as /init and the program
# it executes as /bin/second (tests/user), gzip-compressed.
USERSPACE ?= busybox
RUN_ROOT = build/kernel/run-root
ifeq ($(USERSPACE),first)
RUN_INITRD = build/kernel/run-initrd.img
else
RUN_INITRD = build/kernel/busybox-initrd.img
endif

run: kernel
ifeq ($(USERSPACE),first)
	@rm -rf $(RUN_ROOT) && mkdir -p $(RUN_ROOT)/bin
	@cp build/kernel/user/first $(RUN_ROOT)/init && cp build/kernel/user/second $(RUN_ROOT)/bin/second
	@cd $(RUN_ROOT) && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc -R 0:0 --reproducible --quiet | gzip -n -9 > $(CURDIR)/$(RUN_INITRD)
endif
	qemu-system-aarch64 -M $(RUN_MACHINE) -cpu $(QEMU_CPU) -smp $(QEMU_SMP) -m $(QEMU_MEM) \
		-nographic -nic none $(RUN_FIRMWARE) -kernel build/kernel/corvane -initrd $(RUN_INITRD) $(RUN_DTB) -append "$(APPEND)"

test: host
	@ctest --test-dir build/host -j$(JOBS) --output-on-failure -E '^bench\.'

bench: host
	@ctest --test-dir build/host -R '^bench\.' --output-on-failure -V

clean:
	rm -rf build/kernel build/host
