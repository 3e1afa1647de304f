# libmicrohttpd for the panel's HTTP server, built from its release (the source Debian ships) into a
# static library without TLS. The panel is served on loopback only and never speaks HTTPS; the system's
# build links GnuTLS and its dependencies, whose start-up alone costs nivo about 2.4 MB of resident
# memory, and its version 0.9.75 accepts a NUL inside a header value, which later releases refuse.
include(ExternalProject)

set(NIVO_MICROHTTPD_VERSION 1.0.1)
set(NIVO_MICROHTTPD_URL
    "http://deb.debian.org/debian/pool/main/libm/libmicrohttpd/libmicrohttpd_${NIVO_MICROHTTPD_VERSION}.orig.tar.gz")
# The archive's checksum as Debian's signed source index lists it.
set(NIVO_MICROHTTPD_SHA256 a89e09fc9b4de34dde19f4fcb4faaa1ce10299b9908db1132bbfa1de47882b94)

set(nivo_microhttpd_prefix ${CMAKE_BINARY_DIR}/third_party/microhttpd)
set(nivo_microhttpd_library ${nivo_microhttpd_prefix}/lib/libmicrohttpd.a)

ExternalProject_Add(microhttpd_build
  URL ${NIVO_MICROHTTPD_URL}
  URL_HASH SHA256=${NIVO_MICROHTTPD_SHA256}
  # Shared by the builds of this checkout, so the archive is fetched once.
  DOWNLOAD_DIR ${CMAKE_SOURCE_DIR}/build/downloads
  DOWNLOAD_EXTRACT_TIMESTAMP TRUE
  PREFIX ${CMAKE_BINARY_DIR}/third_party/microhttpd-build
  INSTALL_DIR ${nivo_microhttpd_prefix}
  CONFIGURE_COMMAND <SOURCE_DIR>/configure --quiet --prefix=<INSTALL_DIR> --disable-shared --enable-static
                    --with-pic --enable-https=no --disable-curl --disable-doc --disable-examples
                    --disable-tools --disable-postprocessor --disable-bauth --disable-dauth
                    --disable-cookie --disable-dependency-tracking
  BUILD_COMMAND make -C src/microhttpd
  INSTALL_COMMAND make -C src/microhttpd install COMMAND make -C src/include install
  BUILD_BYPRODUCTS ${nivo_microhttpd_library}
  LOG_CONFIGURE TRUE
  LOG_BUILD TRUE
  LOG_INSTALL TRUE
  LOG_OUTPUT_ON_FAILURE TRUE)

# The include folder must exist when the target is defined; the build fills it.
file(MAKE_DIRECTORY ${nivo_microhttpd_prefix}/include)
add_library(microhttpd STATIC IMPORTED GLOBAL)
set_target_properties(microhttpd PROPERTIES
  IMPORTED_LOCATION ${nivo_microhttpd_library}
  INTERFACE_INCLUDE_DIRECTORIES ${nivo_microhttpd_prefix}/include
  INTERFACE_LINK_LIBRARIES Threads::Threads)
add_dependencies(microhttpd microhttpd_build)
