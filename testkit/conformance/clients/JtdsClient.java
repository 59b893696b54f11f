// The conformance suite's jTDS client: a request (JSON, flat) on stdin, what happened on
// stdout, as the other clients give it. Run as a single source file: java -cp jtds.jar THIS.
//   {port, user, password, database, encrypt: "none"|"off"|"on", packetSize, timeoutMs, batches}
import java.io.*;
import java.nio.charset.StandardCharsets;
import java.sql.*;
import java.util.*;

public class JtdsClient {
  // The JSON string that starts at json[at] (its opening quote), unescaped; `end` is set past it.
  static String string(String json, int at, int[] end) {
    int i = at + 1;
    while (json.charAt(i) != '"') i += json.charAt(i) == '\\' ? 2 : 1;
    end[0] = i + 1;
    return unescape(json.substring(at + 1, i));
  }

  // A top-level field's value: a string, a number, or null when absent or null.
  static String field(String json, String name) {
    int at = json.indexOf("\"" + name + "\"");
    if (at < 0) return null;
    at = json.indexOf(':', at) + 1;
    while (Character.isWhitespace(json.charAt(at))) ++at;
    if (json.charAt(at) == '"') return string(json, at, new int[1]);
    int end = at;
    while (end < json.length() && "-0123456789".indexOf(json.charAt(end)) >= 0) ++end;
    return end > at ? json.substring(at, end) : null;
  }

  static List<String> batches(String json) {
    List<String> out = new ArrayList<>();
    int at = json.indexOf("\"batches\"");
    if (at < 0) return out;
    at = json.indexOf('[', at) + 1;
    int[] end = new int[1];
    for (;;) {
      while (Character.isWhitespace(json.charAt(at)) || json.charAt(at) == ',') ++at;
      if (json.charAt(at) != '"') return out;
      out.add(string(json, at, end));
      at = end[0];
    }
  }

  static String unescape(String s) {
    StringBuilder b = new StringBuilder();
    for (int i = 0; i < s.length(); ++i) {
      char c = s.charAt(i);
      if (c != '\\') { b.append(c); continue; }
      char n = s.charAt(++i);
      switch (n) {
        case 'n': b.append('\n'); break;
        case 't': b.append('\t'); break;
        case 'u': b.append((char) Integer.parseInt(s.substring(i + 1, i + 5), 16)); i += 4; break;
        default: b.append(n);
      }
    }
    return b.toString();
  }

  static String quote(Object v) {
    if (v == null) return "null";
    if (v instanceof Number) return v.toString();
    StringBuilder b = new StringBuilder("\"");
    for (char c : v.toString().toCharArray()) {
      if (c == '"' || c == '\\') b.append('\\').append(c);
      else if (c < 0x20) b.append(String.format("\\u%04x", (int) c));
      else b.append(c);
    }
    return b.append('"').toString();
  }

  static String error(SQLException e) {
    return "{\"number\": " + e.getErrorCode() + ", \"class\": null, \"state\": null, \"line\": null,"
        + " \"message\": " + quote(e.getMessage()) + "}";
  }

  public static void main(String[] args) throws Exception {
    String json = new String(System.in.readAllBytes(), StandardCharsets.UTF_8);
    String encrypt = Objects.requireNonNullElse(field(json, "encrypt"), "none");
    String ssl = encrypt.equals("on") ? "require" : encrypt.equals("off") ? "request" : "off";
    String database = field(json, "database");
    String url = "jdbc:jtds:sqlserver://127.0.0.1:" + field(json, "port")
        + (database != null && !database.isEmpty() ? "/" + database : "") + ";ssl=" + ssl
        + ";loginTimeout=10;socketTimeout=40"
        + ";packetSize=" + Objects.requireNonNullElse(field(json, "packetSize"), "4096");
    Class.forName("net.sourceforge.jtds.jdbc.Driver");
    StringBuilder out = new StringBuilder("{\"login\": ");
    Connection cn;
    try {
      cn = DriverManager.getConnection(url, field(json, "user"), field(json, "password"));
    } catch (SQLException e) {
      System.out.println(out.append("{\"error\": ").append(error(e)).append("}, \"batches\": []}"));
      return;
    }
    out.append("{\"ok\": true}, \"batches\": [");
    String timeout = field(json, "timeoutMs");
    boolean firstBatch = true;
    for (String batch : batches(json)) {
      out.append(firstBatch ? "" : ", ").append("{\"rows\": [");
      firstBatch = false;
      String err = "null", count = "null", types = "";
      boolean firstRow = true;
      try (Statement st = cn.createStatement()) {
        if (timeout != null) st.setQueryTimeout(Math.max(1, Integer.parseInt(timeout) / 1000));
        boolean rows = st.execute(batch);
        for (;;) {
          if (rows) {
            try (ResultSet rs = st.getResultSet()) {
              int n = rs.getMetaData().getColumnCount();
              if (types.isEmpty()) {
                for (int k = 1; k <= n; ++k)
                  types += (k > 1 ? ", " : "") + quote(rs.getMetaData().getColumnTypeName(k));
                types += " ";
              }
              while (rs.next()) {
                out.append(firstRow ? "[" : ", [");
                firstRow = false;
                for (int k = 1; k <= n; ++k) out.append(k > 1 ? ", " : "").append(quote(rs.getObject(k)));
                out.append("]");
              }
            }
          } else {
            int c = st.getUpdateCount();
            if (c == -1) break;
            count = Integer.toString(c);
          }
          rows = st.getMoreResults();
        }
      } catch (SQLException e) {
        err = error(e);
      }
      out.append("], \"rowcount\": ").append(count).append(", \"error\": ").append(err)
          .append(", \"types\": [").append(types.trim()).append("]}");
    }
    cn.close();
    System.out.println(out.append("]}"));
  }
}
