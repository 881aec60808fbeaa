// Until the interface's views arrive, the page shows the product's name only.
export function App() {
  return (
    <main
      style={{
        height: '100vh',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        margin: 0,
        fontFamily: '"Noto Sans CJK JP", system-ui, sans-serif',
        background: '#1f2430',
        color: '#e6e6e6',
      }}
    >
      <h1 id="product-name" style={{ fontWeight: 500 }}>
        Korvane - コルバネ
      </h1>
    </main>
  );
}
