# Builds console (R5900) test programs from .s and .c files with Debian's MIPS cross tools.

find_program(QOR_MIPS_AS mipsel-linux-gnu-as)
find_program(QOR_MIPS_GCC mipsel-linux-gnu-gcc)
find_program(QOR_MIPS64_GCC mips64el-linux-gnuabi64-gcc)
find_program(QOR_MIPS_OBJDUMP mipsel-linux-gnu-objdump)
find_program(QOR_MIPS_READELF mipsel-linux-gnu-readelf)
find_program(QOR_MIPS_NM mipsel-linux-gnu-nm)
find_program(QOR_MIPS_OBJCOPY mipsel-linux-gnu-objcopy)
if(NOT QOR_MIPS_AS OR NOT QOR_MIPS_GCC OR NOT QOR_MIPS64_GCC OR NOT QOR_MIPS_OBJDUMP)
    message(FATAL_ERROR "the R5900 cross tools are missing: install binutils-mipsel-linux-gnu, "
                        "gcc-mipsel-linux-gnu and gcc-mips64el-linux-gnuabi64 (scripts/install-deps)")
endif()

set(QOR_CONSOLE_DIR ${CMAKE_BINARY_DIR}/console)
set(QOR_MIPS_ASFLAGS -march=r5900 -mabi=32 -msingle-float)
set(QOR_MIPS_CFLAGS_COMMON -march=r5900 -msingle-float -mno-abicalls -fno-pic -G0 -O2
    -ffreestanding -nostdlib -static -fno-builtin)

# qor_console_program(NAME <name> SOURCES <.s/.c...> LINKER_SCRIPT <file> [ABI o32|n32] [CFLAGS ...]
#                     [LDFLAGS ...])
# Produces ${QOR_CONSOLE_DIR}/<name>.elf and a target console_<name>; sets QOR_CONSOLE_<name> to the path.
function(qor_console_program)
    cmake_parse_arguments(P "" "NAME;LINKER_SCRIPT;ABI" "SOURCES;CFLAGS;LDFLAGS" ${ARGN})
    if(NOT P_ABI)
        set(P_ABI o32)
    endif()
    if(P_ABI STREQUAL "n32")
        set(gcc ${QOR_MIPS64_GCC})
        set(cflags ${QOR_MIPS_CFLAGS_COMMON} -mabi=n32)
    else()
        set(gcc ${QOR_MIPS_GCC})
        set(cflags ${QOR_MIPS_CFLAGS_COMMON} -mabi=32)
    endif()
    set(objdir ${QOR_CONSOLE_DIR}/${P_NAME}.obj)
    get_filename_component(script ${P_LINKER_SCRIPT} ABSOLUTE)
    set(objects)
    foreach(src ${P_SOURCES})
        get_filename_component(abs ${src} ABSOLUTE)
        get_filename_component(stem ${src} NAME)
        set(obj ${objdir}/${stem}.o)
        if(src MATCHES "\\.s$")
            if(P_ABI STREQUAL "n32")
                set(cmd ${gcc} -c -march=r5900 -mabi=n32 -msingle-float -mno-abicalls -fno-pic -G0 ${abs} -o ${obj})
            else()
                set(cmd ${QOR_MIPS_AS} ${QOR_MIPS_ASFLAGS} ${abs} -o ${obj})
            endif()
        else()
            set(cmd ${gcc} ${cflags} ${P_CFLAGS} -c ${abs} -o ${obj})
        endif()
        add_custom_command(OUTPUT ${obj}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
            COMMAND ${cmd}
            DEPENDS ${abs}
            COMMENT "console: ${stem}" VERBATIM)
        list(APPEND objects ${obj})
    endforeach()
    set(elf ${QOR_CONSOLE_DIR}/${P_NAME}.elf)
    add_custom_command(OUTPUT ${elf}
        COMMAND ${gcc} ${cflags} -T ${script} -Wl,--build-id=none ${P_LDFLAGS} -o ${elf} ${objects}
        DEPENDS ${objects} ${script}
        COMMENT "console: ${P_NAME}.elf" VERBATIM)
    add_custom_target(console_${P_NAME} ALL DEPENDS ${elf})
    set(QOR_CONSOLE_${P_NAME} ${elf} PARENT_SCOPE)
endfunction()
