// Loading a station file on several threads: the file cut at line ends into
// pieces that threads read side by side, with the same stations, the same
// errors and the same messages as the one-thread reader.
#pragma once

// The cores this process may run on (its affinity mask), at least 1.
unsigned usable_cores();
