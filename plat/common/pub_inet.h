// Station parameters, the host's interface list and the ping service.
//
// The station parameter file ./conf/qdvk_conf.txt gives every module of a
// process its bind address and the shift added to every System V key of the
// platform. The ping service is stepped by the host loop like the platform
// modules: PingInit once, PingStart per target, PingTimer on every tick.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>

constexpr const char* QDVK_CONF_FILE = "./conf/qdvk_conf.txt";
constexpr int QDVK_LINE_MAX = 249;               // characters of a parameter line
constexpr uint32_t QDVK_UNREAD = 0xFFFFFFFF;     // qmt2_bind_ip before the first read
constexpr int LOCAL_HOSTNAME_MAX = 24;           // bytes of gethostname kept

// Station parameters. qmt2_bind_ip is in network byte order, 0 when no
// address is configured; it holds QDVK_UNREAD until the file is read.
extern uint32_t qmt2_bind_ip;
extern uint32_t qmt2_shm_shift;

// Sets both parameters to 0, then reads ./conf/qdvk_conf.txt if it exists.
void ReadQDVKParam();
// Configured bind address, else the first address of the host's own name,
// else 127.0.0.1 (network order).
uint32_t GetLocalIP();
// Configured bind address, else 0 (any local address).
uint32_t GetLocalIP1();
// Shift added to every System V key of the platform.
uint32_t qmt2_get_shm_offset();
