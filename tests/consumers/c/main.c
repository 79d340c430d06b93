/* Registers two stations and prints the report for one of them. */
#include <tessarn/hashtable.h>
#include <tessarn/rain.h>

int main(void)
{
    initStation();
    addStation("North", 10.5);
    addStation("South", 11.0);
    nearStations("North", 1.0);
    return ht_size() == 2 ? 0 : 1;
}
