# The hardening Debian builds its packages with (dpkg-buildflags' defaults and bindnow): on
# every optimised build but the sanitizers', whose run-times stand in for these checks.
option(VAQ_HARDEN "Build with the hardening flags of Debian's packages" ON)
if(VAQ_HARDEN AND VAQ_SANITIZE STREQUAL "")
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security
                      $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    add_compile_options(-fcf-protection)
  endif()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_link_options(-pie -Wl,-z,relro -Wl,-z,now)
endif()
