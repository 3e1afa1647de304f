// SPDX-License-Identifier: GPL-2.0
// Which process holds which local port, recorded in process context as sockets are connected, put to
// listen, or used for sending and receiving. Only raw tracepoints: stable across kernels, and they
// attach without tracefs. Every change of a port's owner goes to user space as an event.
#include "vmlinux.h"

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

#include "port_owner_event.h"

#define AF_INET 2
#define AF_INET6 10
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

char LICENSE[] SEC("license") = "GPL";

// The inode of the network namespace nivo watches; sockets of any other are ignored.
const volatile __u32 watched_netns = 0;

struct owner_key {
    __u16 port;
    __u8 protocol;
    __u8 family;
};

struct owner_value {
    __u64 sock;
    __u32 pid;
};

struct connecting_value {
    __u32 pid;
    char name[PORT_OWNER_NAME_SIZE];
};

// The current owner of each port, so that a use by the same process sends nothing.
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 65536);
    __type(key, struct owner_key);
    __type(value, struct owner_value);
} owners SEC(".maps");

// Connecting sockets whose local port is not chosen yet: their owner until the port is known.
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 16384);
    __type(key, __u64);
    __type(value, struct connecting_value);
} connecting SEC(".maps");

// Each event takes 48 bytes: 128 KiB hold about 2,700, far more than arrive between two wake-ups of the
// reader, which each event wakes. User space maps the ring twice and all of it is resident, so it is
// kept small: it is most of the kernel source's idle memory.
struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 128 * 1024);
} events SEC(".maps");

static __always_inline bool watched(const struct sock* sk)
{
    return BPF_CORE_READ(sk, __sk_common.skc_net.net, ns.inum) == watched_netns;
}

static __always_inline bool key_of(const struct sock* sk, struct owner_key* key)
{
    key->port = BPF_CORE_READ(sk, __sk_common.skc_num);
    key->protocol = BPF_CORE_READ(sk, sk_protocol);
    key->family = BPF_CORE_READ(sk, __sk_common.skc_family) == AF_INET6 ? 6 : 4;
    return key->port != 0 && (key->protocol == IPPROTO_TCP || key->protocol == IPPROTO_UDP);
}

static __always_inline bool send_event(const struct owner_key* key, __u8 kind, __u64 sock, __u32 pid,
                                       const char* name)
{
    struct port_owner_event* event = bpf_ringbuf_reserve(&events, sizeof(*event), 0);
    if (!event)
        return false; // user space is behind
    event->sock = sock;
    event->pid = pid;
    event->port = key->port;
    event->protocol = key->protocol;
    event->family = key->family;
    event->kind = kind;
    if (name)
        __builtin_memcpy(event->name, name, PORT_OWNER_NAME_SIZE);
    else
        __builtin_memset(event->name, 0, PORT_OWNER_NAME_SIZE);
    bpf_ringbuf_submit(event, 0);
    return true;
}

// The name of the process (its main thread), not of the thread that happens to call.
static __always_inline void current_name(char* name)
{
    struct task_struct* task = (struct task_struct*)bpf_get_current_task();
    struct task_struct* leader = BPF_CORE_READ(task, group_leader);
    bpf_core_read_str(name, PORT_OWNER_NAME_SIZE, &leader->comm);
}

static __always_inline void record_owner(const struct owner_key* key, __u64 sock, __u32 pid, const char* name)
{
    struct owner_value* known = bpf_map_lookup_elem(&owners, key);
    if (known && known->pid == pid)
        return;
    // Recorded only once user space is told, so that the next use of a port whose event was lost
    // tells it again.
    if (!send_event(key, PORT_OWNER_OWNS, sock, pid, name))
        return;
    struct owner_value value = {.sock = sock, .pid = pid};
    bpf_map_update_elem(&owners, key, &value, BPF_ANY);
}

static __always_inline void record_current(const struct sock* sk, const struct owner_key* key)
{
    char name[PORT_OWNER_NAME_SIZE] = {};
    current_name(name);
    record_owner(key, (__u64)sk, bpf_get_current_pid_tgid() >> 32, name);
}

static __always_inline void record_use(const struct sock* sk)
{
    struct owner_key key;
    if (!watched(sk) || !key_of(sk, &key))
        return;
    record_current(sk, &key);
}

SEC("raw_tp/sock_send_length")
int BPF_PROG(on_send, struct sock* sk, int ret, int flags)
{
    record_use(sk);
    return 0;
}

SEC("raw_tp/sock_recv_length")
int BPF_PROG(on_recv, struct sock* sk, int ret, int flags)
{
    record_use(sk);
    return 0;
}

SEC("raw_tp/inet_sock_set_state")
int BPF_PROG(on_state, struct sock* sk, int oldstate, int newstate)
{
    if (!watched(sk))
        return 0;
    __u64 sock = (__u64)sk;
    struct owner_key key;
    const bool has_port = key_of(sk, &key);
    if (newstate == TCP_SYN_SENT || newstate == TCP_LISTEN) {
        // connect() and listen() run in the owner's process. A connecting socket gets its port only
        // after this; it is recorded when it is established.
        if (has_port) {
            record_current(sk, &key);
            return 0;
        }
        struct connecting_value value = {.pid = bpf_get_current_pid_tgid() >> 32};
        current_name(value.name);
        bpf_map_update_elem(&connecting, &sock, &value, BPF_ANY);
        return 0;
    }
    if (newstate == TCP_ESTABLISHED) {
        struct connecting_value* value = bpf_map_lookup_elem(&connecting, &sock);
        if (!value)
            return 0; // accepted: the listener's record names the port
        if (has_port)
            record_owner(&key, sock, value->pid, value->name);
        bpf_map_delete_elem(&connecting, &sock);
        return 0;
    }
    if (newstate == TCP_CLOSE) {
        bpf_map_delete_elem(&connecting, &sock);
        if (!has_port)
            return 0;
        struct owner_value* known = bpf_map_lookup_elem(&owners, &key);
        if (!known || known->sock != sock)
            return 0; // another socket of the port (an accepted one) is the record's
        bpf_map_delete_elem(&owners, &key);
        send_event(&key, PORT_OWNER_CLOSED, sock, 0, 0);
    }
    return 0;
}
