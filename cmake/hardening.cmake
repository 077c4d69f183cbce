# The hardening Debian builds its programs with: checked buffers in the C
# library calls, stack protector, read-only relocations bound at start-up,
# and position-independent programs.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong)
# The checked calls need optimisation; the sanitizers check these calls themselves.
if(NOT BME68X_SANITIZE)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro,-z,now)
