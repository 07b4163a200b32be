// IP transport: the shared segment of message rings and the calls through
// which the modules take and queue messages.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "plat_types.h"

// ---- ports and rings ----
constexpr int IPTR_PORT_BASE = 4950;
constexpr int IPTR_PORT_NUM = 24;  // ports 4950 to 4973
constexpr int IPTR_IN_SLOTS = 200;
constexpr int IPTR_OUT_SLOTS = 1024;
constexpr uint32_t RIZEDAD_SHM_KEY = 0x60000000;  // plus the station's key shift
// Refused re-entries and losses of the two output rings are counted in the
// overflow counters of these port indices.
constexpr int IPTR_OUT_OVERFLOW_INDEX = 10;
constexpr int IPTR_PLAT_OUT_OVERFLOW_INDEX = 11;

// A ring: empty when the indices are equal, at most N - 1 messages waiting.
template <int N>
struct msg_ring {
  uint16_t msgReadSub;   // oldest waiting slot
  uint16_t msgWriteSub;  // next slot to write
  message_list msgList[N];
};
using in_buffer = msg_ring<IPTR_IN_SLOTS>;
using out_buffer = msg_ring<IPTR_OUT_SLOTS>;

struct rizedad_shm {
  in_buffer msgPortIn[IPTR_PORT_NUM];  // one per port index
  out_buffer msgPortOut;               // normal output ring
  out_buffer msgPlatPortOut;           // platform output ring
};

// Every process that attaches the segment uses this layout.
static_assert(offsetof(in_buffer, msgReadSub) == 0);
static_assert(offsetof(in_buffer, msgWriteSub) == 2);
static_assert(offsetof(in_buffer, msgList) == 4);
static_assert(sizeof(in_buffer) == 307204);
static_assert(offsetof(out_buffer, msgList) == 4);
static_assert(sizeof(out_buffer) == 1572868);
static_assert(offsetof(rizedad_shm, msgPortIn) == 0);
static_assert(offsetof(rizedad_shm, msgPortOut) == 7372896);
static_assert(offsetof(rizedad_shm, msgPlatPortOut) == 8945764);
static_assert(sizeof(rizedad_shm) == 10518632);

// ---- the transport's status block (process memory) ----
// The monitor pages point into it, and some page lines run on from one
// field into the next, so its layout is fixed.
struct port_stat {
  int16_t portStatus;  // 1 after a good receive or send, -1 after a send error
  uint32_t inPackets;
  uint32_t inBytes;
  uint32_t outPackets;
  uint32_t outBytes;
  uint32_t errorPackets;
};
static_assert(sizeof(port_stat) == 24);
static_assert(offsetof(port_stat, inPackets) == 4);

constexpr size_t IPTR_ASCII_BUF = 4096;

struct debug_info {
  DWORD debug_status_id[20];
  BYTE debug_status;
  DWORD debug_ascin_id[20];
  DWORD debug_ascout_id[20];
  DWORD debug_name_id[20];
  DWORD debug_page_title[20];
  DWORD debug_page_line[20];
  BYTE title0_p[1024];
  BYTE title1_p[1024];
  BYTE title2_p[1024];
  BYTE title3_p[1020];
  char iptr_asciin_buf[IPTR_ASCII_BUF];   // byte 0: shown page + 1, then the command
  char iptr_asciout_buf[IPTR_ASCII_BUF];  // NUL-ended text for the console
  BYTE port_onoff[IPTR_PORT_NUM];
  BYTE port_status[IPTR_PORT_NUM];  // overflow counters, wrapping at 256
  BYTE resettimer[4];
  uint32_t logflag;
  uint32_t srclog;
  uint32_t dstlog;
};
static_assert(offsetof(debug_info, debug_ascin_id) == 84);
static_assert(offsetof(debug_info, title0_p) == 484);
static_assert(offsetof(debug_info, iptr_asciin_buf) == 4576);
static_assert(offsetof(debug_info, iptr_asciout_buf) == 8672);
static_assert(offsetof(debug_info, port_onoff) == 12768);
static_assert(offsetof(debug_info, port_status) == offsetof(debug_info, port_onoff) + 24);
static_assert(offsetof(debug_info, resettimer) == offsetof(debug_info, port_status) + 24);
static_assert(offsetof(debug_info, logflag) == offsetof(debug_info, resettimer) + 4);
static_assert(sizeof(debug_info) == 12832);

struct rizedad_status {
  port_stat msgPortStat[IPTR_PORT_NUM];
  debug_info debug_msg;
};
static_assert(offsetof(rizedad_status, debug_msg) == sizeof(port_stat) * IPTR_PORT_NUM);

// ---- module state ----
extern rizedad_shm* rizedad_shm_ptr;  // null until rizedad_init
extern int rizedad_shm_id;            // -1 until rizedad_init
extern int rizedad_sem_id;            // -1: the transport has made no set
extern uint8_t warningFlag;           // overflow warning text on (1) or off (0)
extern rizedad_status rizedadInfo;

// ---- start-up ----
int rizedad_init();
// Attaches (creating when needed) the segment at 0x60000000 plus the key
// shift and empties every ring. Ends the process (status 2) on failure.
int rizedad_initshm();

// Formats into the monitor output: flag 1 replaces it, any other flag
// appends; text beyond the buffer is cut.
int SetAsciioutMsg(int flag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- rings ----
// Oldest message of the ring into *pmsg (its header and msgLength content
// bytes): 0, or -1 when the ring is empty.
int iptrReadMsg(in_buffer* pbuf, message_list* pmsg, int max_num);
int iptrReadMsg(out_buffer* pbuf, message_list* pmsg, int max_num);
// Appends *pmsg; on a full ring the oldest message is lost. 1: written;
// 0: written and the oldest lost; -1: refused (msgLength above 1514).
int iptrWriteMsg(in_buffer* pbuf, const message_list* pmsg, int max_num);
int iptrWriteMsg(out_buffer* pbuf, const message_list* pmsg, int max_num);

// Next message of the input ring of transport port `port` (whole slot):
// 1, or 0 when there is none or the port is not 4950 to 4973.
int iptrGetMessage(message_list* msg, int port);
// Queues on the normal (platform) output ring: 1 when queued, also when
// queuing it lost the oldest waiting message; 0 when the call re-entered
// itself or the message is longer than a slot's content (nothing queued).
// Re-entries and losses are counted in the ring's overflow counter.
int iptrPutMessage(message_list msg);
int iptrPlatPutMessage(message_list msg);

void iptrStrrev(char* sp);
// Copies size bytes of pbuf to p with the two nibbles of each byte swapped.
void iptrByteRev(const BYTE* pbuf, BYTE* p, int size);
void iptrByteReverse(const BYTE* pbuf, BYTE* p, int size);
