/* Links against an installed airbond and calls the C API where it touches no radio. */
#include <airbond/airbond.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    char ip[16] = "";
    int level = GetWifiLevel();
    int status = GetLinkStatus();
    int got = AirbondGetIPaddr("lo", ip);
    printf("airbond consumer: level %d, status %d, lo %s\n", level, status, ip);
    /* Before AirbondInit: outside the tree (127), no link bits; the loopback address is readable. */
    return level == 127 && status == 0 && got == 0 && strcmp(ip, "127.0.0.1") == 0 ? 0 : 1;
}
