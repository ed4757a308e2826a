# 32-bit Windows with Debian's mingw-w64 toolchain.
#
# ODFLASH_MINGW_THREADS picks the thread model. The product uses "win32": linked
# statically, its runtime imports nothing that Windows 9x lacks. The test programs use
# "posix", since GoogleTest needs std::mutex, which the win32 model of this g++ lacks; the
# core itself uses only platform/ primitives, so it builds the same under either.
if(NOT ODFLASH_MINGW_THREADS)
  set(ODFLASH_MINGW_THREADS win32)
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-${ODFLASH_MINGW_THREADS})
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-${ODFLASH_MINGW_THREADS})
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
