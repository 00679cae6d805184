// The service's web host, set at build time; the sign-in screen blurs a code
// of its address when the first QR flow could not start.
const webHost: string = import.meta.env.VITE_VANTRO_WEB_HOST ?? "vantro.example";

export const siteAddress = `https://${webHost}`;
