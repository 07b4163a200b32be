// Signalling capture copy: sends copies of MTP3 messages, or SCCP messages
// with their routing label, to a monitoring station as M2UA DATA messages in
// raw SCTP packets, so that a protocol analyser there sees SS7-over-IP.
#pragma once

#include <cstdint>

constexpr uint16_t NC_SCTP_SRC_PORT = 4950;
constexpr uint32_t NC_DEFAULT_PORT = 8000;
constexpr uint32_t NC_VERIFY_TAG = 0x4F4D4301;  // not covered by the checksum
constexpr int NC_BUFF_SIZE = 512;               // a whole packet
constexpr int NC_SCTP_LEN = 28;                 // common header and DATA chunk header
constexpr int NC_M2UA_LEN = 20;                 // M2UA header and both parameter heads
// Largest payload (MTP3 header included) whose padded packet fits the buffer.
constexpr int NC_MAX_PAYLOAD = NC_BUFF_SIZE - NC_SCTP_LEN - NC_M2UA_LEN;
constexpr uint32_t NC_NO_SOCKET = 0xFFFFFFFF;

struct NET_CAPTURE {
  uint8_t uState;   // 0 off, 1 on
  uint32_t nSock;   // raw SCTP socket, NC_NO_SOCKET when none
  uint32_t nPort;   // destination SCTP port
  uint32_t nDstIp;  // monitor address, network order
};
extern NET_CAPTURE tNC;

// Routing information that comes with an SCCP message.
struct QMT_NETCAP_SCCP_INTRA_MESSAGE {
  uint8_t msgsource;
  uint8_t msgtype;
  uint8_t msgclass;
  uint8_t msgMNP;
  int OPC;
  int DPC;
  uint8_t SLS;
};

// Off, port 8000, monitor at the station's own address (GetLocalIP).
int NcInit();
void NcSetIP(uint32_t ip);
void NcSetPort(uint32_t port);
// 0 when already on or when the socket cannot be opened; else 1.
int NcStart(uint32_t wIP, uint32_t wPort);
int NcStop();
// Raw, non-blocking IPv4 socket for SCTP; -1 on failure.
int NcGetSocket(uint32_t port);

// Payloads longer than NC_MAX_PAYLOAD are refused.
void NcMtp3Send(const uint8_t* pMtp3Msg, uint16_t wMtp3Len, uint8_t uAnsiFlag);
// 1 when sent, else 0.
int NcSccpSend(const uint8_t* pSccpMsg, uint16_t wSccpLen,
               const QMT_NETCAP_SCCP_INTRA_MESSAGE* pIntraMsg, uint8_t uAnsiFlag);

// Packet builders; each writes at pIPBuff and returns the bytes written.
int NcStuffSCTP(uint8_t* pIPBuff);
int NcStuffM2UA(uint8_t* pIPBuff, uint16_t wMtp3Len);
int NcStuffMtp3(uint8_t* pIPBuff, uint32_t wDPC, uint32_t wOPC, uint8_t uSLS, uint8_t uAnsiFlag);
uint32_t NcGetM2uaMsgLen(uint16_t wMtp3Len);
uint32_t NcGetM2uaParaLen(uint16_t wMtp3Len);

// Checksum of a packet of count bytes: Adler-32 over bytes 0-3, four zero
// bytes (for the verification tag and the checksum) and bytes 12 to the end.
uint32_t NcCS(const uint8_t* ptr, int count);
// Adds len bytes to a running Adler-32 value (start from 1).
uint32_t NcAd32(uint32_t ad, const uint8_t* buf, int len);
