# The kernel's owner program: compiled for BPF with clang, its DWARF stripped and wrapped in a
# skeleton header by bpftool, so that `nivo` carries it and loads it with libbpf. vmlinux.h comes from
# the build machine's BTF; CO-RE relocates the program to the kernel it runs on. Where a piece is
# missing the program is built without it and names the /proc tables as its owner source.
set(bpf_reason "")
find_program(NIVO_BPF_CLANG clang)
find_program(NIVO_BPFTOOL bpftool PATHS /usr/sbin /sbin)
find_library(NIVO_LIBBPF bpf)
find_path(NIVO_LIBBPF_INCLUDE bpf/libbpf.h)
set(btf_file /sys/kernel/btf/vmlinux)
if(NOT NIVO_BPF_CLANG)
  set(bpf_reason "clang was missing when this nivo was built")
elseif(NOT NIVO_BPFTOOL)
  set(bpf_reason "bpftool was missing when this nivo was built")
elseif(NOT NIVO_LIBBPF OR NOT NIVO_LIBBPF_INCLUDE)
  set(bpf_reason "libbpf was missing when this nivo was built")
elseif(NOT EXISTS ${btf_file})
  set(bpf_reason "the build machine had no kernel BTF (${btf_file})")
endif()

if(bpf_reason)
  message(STATUS "Kernel owner source left out: ${bpf_reason}")
  target_compile_definitions(nivo_capture PRIVATE NIVO_KERNEL_OWNERS_MISSING="${bpf_reason}")
  return()
endif()

# The program reads nothing of the registers, but libbpf's headers want the architecture named.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
  set(bpf_arch arm64)
else()
  set(bpf_arch x86)
endif()
# Outside src/ of the build tree: generated code is not ours to lint.
set(bpf_dir ${CMAKE_BINARY_DIR}/generated/bpf)
set(bpf_source ${CMAKE_CURRENT_SOURCE_DIR}/capture/port_owners.bpf.c)
file(MAKE_DIRECTORY ${bpf_dir})
add_custom_command(
  OUTPUT ${bpf_dir}/vmlinux.h
  COMMAND ${NIVO_BPFTOOL} btf dump file ${btf_file} format c > ${bpf_dir}/vmlinux.h
  COMMENT "vmlinux.h from the kernel's BTF")
add_custom_command(
  OUTPUT ${bpf_dir}/port_owners.skel.h
  COMMAND ${NIVO_BPF_CLANG} -O2 -g -target bpf -D__TARGET_ARCH_${bpf_arch} -Wall -Werror -I${bpf_dir}
          -I${CMAKE_CURRENT_SOURCE_DIR}/capture -c ${bpf_source} -o ${bpf_dir}/port_owners.bpf.o
  COMMAND ${NIVO_BPFTOOL} gen object ${bpf_dir}/port_owners.o ${bpf_dir}/port_owners.bpf.o
  COMMAND ${NIVO_BPFTOOL} gen skeleton ${bpf_dir}/port_owners.o name port_owners_bpf > ${bpf_dir}/port_owners.skel.h
  DEPENDS ${bpf_source} ${CMAKE_CURRENT_SOURCE_DIR}/capture/port_owner_event.h ${bpf_dir}/vmlinux.h
  COMMENT "The owner program for BPF and its skeleton")
add_custom_target(nivo_port_owners_bpf DEPENDS ${bpf_dir}/port_owners.skel.h)
add_dependencies(nivo_capture nivo_port_owners_bpf)
target_include_directories(nivo_capture SYSTEM PRIVATE ${bpf_dir} ${NIVO_LIBBPF_INCLUDE})
target_compile_definitions(nivo_capture PRIVATE NIVO_KERNEL_OWNERS=1)
target_link_libraries(nivo_capture PUBLIC ${NIVO_LIBBPF})
