/* The cheapest program with the demonstration's output: the floor against
 * which the cost of the whole demonstration process is measured. */
#include <stdio.h>

int main(void)
{
    printf("%s: amount of rain %g\n", "Station_B", 150.13);
    printf("Similar stations (range: %g)\n", 5.0);
    printf("    %s: amount of rain %g\n", "Station_A", 149.3);
    return 0;
}
