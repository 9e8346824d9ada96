/*
 * Turns Asio's asynchronous operations into blocking calls with a time limit. Each call starts one
 * operation on an io_context that no other thread runs, then runs that context on the calling
 * thread until the handler has stored its result or the time is up. A timeout closes the socket,
 * so a PageClient that has timed out cannot carry on with the same connection. connect() has to
 * come before the sends and reads, which share one stream and one receive buffer.
 */
#include "PanelClient.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace zelto::test
{

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace
{

tcp::endpoint serverAt(int port)
{
    return { asio::ip::address_v4::loopback(), static_cast<unsigned short>(port) };
}

// Runs one asynchronous operation to its end or until the timeout, when the socket is closed (which
// ends the operation) so nothing outlives this call.
template <typename Start>
beast::error_code runOne(asio::io_context& ioc, tcp::socket& socket, std::chrono::milliseconds timeout, Start start)
{
    std::optional<beast::error_code> result;
    // A context that ran out of work in an earlier call stays stopped, and run_for() would return
    // at once without this.
    ioc.restart();
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    ioc.run_for(timeout);
    if (result)
        return *result;
    // The handler refers to the local result and the operation to the caller's buffers. Closing
    // the socket and running the context again lets the cancelled handler finish while they still
    // exist.
    beast::error_code ignored;
    socket.close(ignored);
    ioc.restart();
    ioc.run_for(2s);
    return asio::error::timed_out;
}

} // namespace

HttpReply httpGet(int port, const std::string& target, const std::string& host)
{
    asio::io_context ioc;
    tcp::socket socket(ioc);
    HttpReply reply;
    // An error code converts to true when it holds an error, so each early return hands back the
    // reply with status 0.
    if (runOne(ioc, socket, 5s, [&](auto handler) { socket.async_connect(serverAt(port), std::move(handler)); }))
        return reply;
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, host);
    if (runOne(ioc, socket, 5s, [&](auto handler) { http::async_write(socket, request, std::move(handler)); }))
        return reply;
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    if (runOne(ioc, socket, 5s,
               [&](auto handler) { http::async_read(socket, buffer, response, std::move(handler)); }))
        return reply;
    reply.status = response.result_int();
    // A header that occurs twice keeps its last value, and names keep the case the server sent.
    for (const auto& field : response)
        reply.headers[std::string(field.name_string())] = std::string(field.value());
    reply.body = response.body();
    return reply;
}

struct PageClient::Impl
{
    // Declared before the stream that is built on it, and so destroyed after it.
    asio::io_context ioc;
    websocket::stream<tcp::socket> ws { ioc };
    beast::flat_buffer buffer;

    tcp::socket& socket() { return ws.next_layer(); }
};

PageClient::PageClient() : impl(std::make_unique<Impl>()) {}
// Defined here because unique_ptr can delete an Impl only where the type is complete.
PageClient::~PageClient() = default;

int PageClient::connect(int port, const std::string& target, const std::string& host, const std::string& origin,
                        bool smallReceiveBuffer)
{
    auto& s = impl->socket();
    // Opened by hand because an option needs an open socket, and the receive buffer has to be set
    // before connecting to limit the window offered to the server.
    s.open(tcp::v4());
    if (smallReceiveBuffer)
        s.set_option(asio::socket_base::receive_buffer_size(4096));
    if (runOne(impl->ioc, s, 5s, [&](auto handler) { s.async_connect(serverAt(port), std::move(handler)); }))
        return 0;
    // The decorator runs while the upgrade request is built, so it must be in place before the
    // handshake starts.
    impl->ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
        if (! origin.empty())
            request.set(http::field::origin, origin);
    }));
    impl->ws.read_message_max(64u << 20);
    websocket::response_type response;
    runOne(impl->ioc, s, 5s,
           [&](auto handler) { impl->ws.async_handshake(response, host, target, std::move(handler)); });
    return response.result_int();
}

int PageClient::connectBridge(int port, const std::string& token, bool smallReceiveBuffer)
{
    const auto origin = "127.0.0.1:" + std::to_string(port);
    return connect(port, "/bridge?token=" + token, origin, "http://" + origin, smallReceiveBuffer);
}

bool PageClient::sendText(const std::string& text, std::chrono::milliseconds timeout)
{
    // The message type stays set on the stream, so both send methods choose theirs before writing.
    impl->ws.text(true);
    return ! runOne(impl->ioc, impl->socket(), timeout,
                    [&](auto handler) { impl->ws.async_write(asio::buffer(text), std::move(handler)); });
}

bool PageClient::sendBinary(const std::string& bytes)
{
    impl->ws.binary(true);
    return ! runOne(impl->ioc, impl->socket(), 5s,
                    [&](auto handler) { impl->ws.async_write(asio::buffer(bytes), std::move(handler)); });
}

std::optional<std::string> PageClient::read(std::chrono::milliseconds timeout)
{
    // async_read appends to the buffer, and an earlier message would otherwise come back in front
    // of this one.
    impl->buffer.clear();
    if (runOne(impl->ioc, impl->socket(), timeout,
               [&](auto handler) { impl->ws.async_read(impl->buffer, std::move(handler)); }))
        return std::nullopt;
    return beast::buffers_to_string(impl->buffer.data());
}

std::optional<std::string> PageClient::readWhile(const std::function<void()>& idle, std::chrono::milliseconds timeout)
{
    impl->buffer.clear();
    std::optional<beast::error_code> result;
    impl->ioc.restart();
    impl->ws.async_read(impl->buffer, [&result](beast::error_code ec, std::size_t) { result = ec; });
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (! result && std::chrono::steady_clock::now() < end)
    {
        impl->ioc.poll();
        if (! result)
            idle();
    }
    // As in runOne(), the pending read must end before the local result goes out of scope.
    if (! result)
    {
        beast::error_code ignored;
        impl->socket().close(ignored);
        impl->ioc.restart();
        impl->ioc.run_for(2s);
        return std::nullopt;
    }
    if (*result)
        return std::nullopt;
    return beast::buffers_to_string(impl->buffer.data());
}

bool PageClient::closedByServer(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        // Messages that arrive use up the same time limit, since each further read gets only what
        // is left of it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return false;
        impl->buffer.clear();
        const auto ec = runOne(impl->ioc, impl->socket(), left,
                               [&](auto handler) { impl->ws.async_read(impl->buffer, std::move(handler)); });
        // runOne() reports its own timeout with this code, which tells a silent connection from
        // one that ended.
        if (ec == asio::error::timed_out)
            return false;
        if (ec)
            return true;
    }
}

int PageClient::socketDescriptor() const
{
    return impl->ws.next_layer().native_handle();
}

} // namespace zelto::test
