// Descriptors 0, 1 and 2 kept from being taken by a device or file the
// program opens later.
#pragma once

// Opens /dev/null on descriptor 0 and on descriptor 2 where they are closed,
// so a device the board opens never becomes the program's stdin or stderr
// (an error message would be written into the sensor). Descriptor 1 is left
// as it is: a closed stdout is an output error the console reports. False
// when /dev/null cannot be opened.
[[nodiscard]] bool standard_descriptors_guard();
