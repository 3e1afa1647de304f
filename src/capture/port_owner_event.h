/* What the kernel's owner program tells user space: shared by the BPF program (C) and its loader. */
#pragma once

#define PORT_OWNER_NAME_SIZE 16
#define PORT_OWNER_OWNS 1   /* the process now holds the port */
#define PORT_OWNER_CLOSED 2 /* the socket that held the port is closed */

struct port_owner_event {
    unsigned long long sock; /* the kernel's socket, an identity only */
    unsigned int pid;
    unsigned short port;
    unsigned char protocol; /* 6 TCP, 17 UDP */
    unsigned char family;   /* 4 or 6 */
    unsigned char kind;
    char name[PORT_OWNER_NAME_SIZE];
};
