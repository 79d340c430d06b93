#include "rain.h"

/* Registers five fixed stations and reports the neighbours of one. */
int main()
{
    initStation();
    addStation("Station_J", 120.23);
    addStation("Station_B", 150.13);
    addStation("Station_Z", 1988.9);
    addStation("Station_A", 149.3);
    addStation("Station_C", 160.3);
    nearStations("Station_B", 5.0);
    return 0;
}
