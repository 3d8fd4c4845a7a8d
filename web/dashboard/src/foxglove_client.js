// A subscriber of the Foxglove WebSocket protocol (foxglove.websocket.v1):
// JSON control messages in text frames, Message Data and Time in binary
// frames with little-endian fields after a one-byte opcode.

const kSubprotocols = ["foxglove.websocket.v1", "foxglove.sdk.v1"];
const kOpMessageData = 0x01;
const kOpTime = 0x02;
const kMessageDataHeader = 1 + 4 + 8;

export class FoxgloveClient {
  // handlers: onOpen(), onClose(event), onServerInfo(info), onAdvertise(channels),
  // onUnadvertise(channelIds), onStatus(status), onMessage(channelId, bytes),
  // onTime(nanos), onProtocolError(text). Every handler is optional.
  constructor(url, handlers) {
    this.handlers = handlers;
    this.nextSubscriptionId = 0;
    this.channelOfSubscription = new Map();
    this.subscriptionOfChannel = new Map();
    this.ws = new WebSocket(url, kSubprotocols);
    this.ws.binaryType = "arraybuffer";
    this.ws.onopen = () => this.handlers.onOpen?.();
    this.ws.onclose = (event) => this.handlers.onClose?.(event);
    this.ws.onmessage = (event) => {
      if (typeof event.data === "string") this.#onText(event.data);
      else this.#onBinary(event.data);
    };
  }

  close() {
    this.ws.onclose = null;
    this.ws.close();
  }

  subscribe(channelIds) {
    const subscriptions = [];
    for (const channelId of channelIds) {
      if (this.subscriptionOfChannel.has(channelId)) continue;
      const id = this.nextSubscriptionId++;
      this.channelOfSubscription.set(id, channelId);
      this.subscriptionOfChannel.set(channelId, id);
      subscriptions.push({ id, channelId });
    }
    if (subscriptions.length > 0) this.#send({ op: "subscribe", subscriptions });
  }

  // Forgets the subscriptions of channels the server no longer has.
  forget(channelIds) {
    for (const channelId of channelIds) {
      const id = this.subscriptionOfChannel.get(channelId);
      if (id === undefined) continue;
      this.subscriptionOfChannel.delete(channelId);
      this.channelOfSubscription.delete(id);
    }
  }

  #send(message) {
    if (this.ws.readyState === WebSocket.OPEN) this.ws.send(JSON.stringify(message));
  }

  #onText(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      this.handlers.onProtocolError?.("a text message that is not JSON");
      return;
    }
    switch (message?.op) {
      case "serverInfo":
        this.handlers.onServerInfo?.(message);
        break;
      case "advertise":
        if (Array.isArray(message.channels)) this.handlers.onAdvertise?.(message.channels);
        break;
      case "unadvertise":
        if (Array.isArray(message.channelIds)) {
          this.forget(message.channelIds);
          this.handlers.onUnadvertise?.(message.channelIds);
        }
        break;
      case "status":
        this.handlers.onStatus?.(message);
        break;
      default:
        break; // operations of capabilities this client does not use
    }
  }

  #onBinary(buffer) {
    const view = new DataView(buffer);
    if (view.byteLength < 1) return;
    const op = view.getUint8(0);
    if (op === kOpMessageData) {
      if (view.byteLength < kMessageDataHeader) {
        this.handlers.onProtocolError?.("a Message Data shorter than its header");
        return;
      }
      const channelId = this.channelOfSubscription.get(view.getUint32(1, true));
      // Messages of a subscription just dropped may still be under way.
      if (channelId === undefined) return;
      this.handlers.onMessage?.(channelId, new Uint8Array(buffer, kMessageDataHeader));
    } else if (op === kOpTime && view.byteLength >= 9) {
      this.handlers.onTime?.(view.getBigUint64(1, true));
    }
  }
}
